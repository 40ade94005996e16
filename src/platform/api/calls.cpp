/*
 * Carries a service call from request to checked answer. Send and SendJson renew the trace, build
 * the request with the renewed context and pass both to Exchange, which sends it and maps an error
 * status through statusCodeToError. Using one renewed context throughout means the error names the
 * trace of the request it belongs to.
 */
#include "platform/api/calls.hpp"

#include <fmt/format.h>

#include "platform/errors/error.hpp"
#include "platform/errors/quoted_body.hpp"
#include "platform/http/header.hpp"
#include "platform/json/encode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::api {

Status statusCodeToError(const Context& ctx, const http::Response& response) {
  if (response.status < 400) return {};
  logs::Debug(ctx, "server responded with status >= 400", {{"request_url", response.request_url}});

  std::string message;
  if (!response.body.empty()) {
    // Built once, on the first error answer with a body, and shared by later calls.
    static const json::Shape error_body = json::Shape::Scalars({"message"});
    // The whole body must be one JSON value, so an object followed by other text ends in the plain
    // error below. Memory for decoding is charged to the allowance of ctx.
    auto v = json::DecodeShaped(response.body, error_body, json::Extent::kWholeText, memory::AllowanceOf(ctx));
    const nlohmann::ordered_json* m = v && v->is_object() ? json::FindMember(*v, "message") : nullptr;
    // A JSON null decodes to an empty error body, like an empty body.
    bool ok = v && (v->is_null() || (v->is_object() && (m == nullptr || m->is_null() || m->is_string())));
    if (!ok) {
      return Fail(fmt::format("error response from the server status: {}, body: {}", response.status,
                              errors::QuotedBody(response.body)));
    }
    if (m && m->is_string()) message = m->get<std::string>();
  }

  errors::ApiErrorCode code = calls::ApiErrorCodeFor(response.status, message);
  // Besides the status, message and code, the error carries what RetryAfter reads from the
  // answer's headers, so a caller can use it after the response is gone.
  return Fail(errors::ApiError{response.status, message, code, tracing::GetTraceContext(ctx),
                               http::RetryAfter(response.header)});
}

namespace calls {

// The message is compared exactly and only for 400: a 400 with other text gives kUnknownError,
// while a 404 gives kNotFound whatever it says.
errors::ApiErrorCode ApiErrorCodeFor(int status, std::string_view message) {
  if (status == 400 && message == "invalid jurisdiction") return errors::api_codes::kInvalidJurisdiction;
  if (status == 401) return errors::api_codes::kUnauthorized;
  if (status == 404) return errors::api_codes::kNotFound;
  if (status == 409) return errors::api_codes::kConflict;
  return errors::api_codes::kUnknownError;
}

Result<Context> RenewTrace(const Context& ctx) { return tracing::UpdateTraceContext(ctx); }

// Without a '#', find returns npos and substr keeps the whole text. "/a?b=1#c" becomes "/a?b=1".
std::string WithoutFragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

http::Request NewRequest(const Context& ctx, std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.ctx = ctx;
  // Applies to each request built here, including those of NewJsonRequest and the token exchange
  // in handleTokenExchange.
  r.answer_is_record = true;
  return r;
}

Result<http::Request> NewJsonRequest(const Context& ctx, std::string method, std::string url,
                                     const nlohmann::ordered_json& body, bool newline) {
  auto text = NV_TRY(json::Encode(body));
  http::Request r = NewRequest(ctx, std::move(method), std::move(url));
  r.header.Set("Content-Type", "application/json");
  r.body = std::move(text);
  // The line feed becomes part of the body: {} is sent as three bytes instead of two.
  if (newline) r.body.push_back('\n');
  return r;
}

// Expects the context the request was built with and does not renew it. The transport failure is
// tested first because there is no response to inspect in that case.
Result<http::Response> Exchange(const Context& rctx, const http::Client& client, http::Request request) {
  auto response = client.Do(std::move(request));
  if (!response) return Fail(response.error());
  if (auto s = statusCodeToError(rctx, *response); !s) return Fail(s.error());
  return response;
}

// If the trace cannot be renewed, the call fails before anything is sent.
Result<http::Response> Send(const Context& ctx, const http::Client& client, std::string method, std::string url) {
  auto rctx = NV_TRY(RenewTrace(ctx));
  return Exchange(rctx, client, NewRequest(rctx, std::move(method), std::move(url)));
}

Result<http::Response> SendJson(const Context& ctx, const http::Client& client, std::string method, std::string url,
                                const nlohmann::ordered_json& body, bool newline) {
  auto rctx = NV_TRY(RenewTrace(ctx));
  // A body that cannot be encoded ends the call here, also before anything is sent.
  auto request = NV_TRY(NewJsonRequest(rctx, std::move(method), std::move(url), body, newline));
  return Exchange(rctx, client, std::move(request));
}

}  // namespace calls

}  // namespace norvanta::api
