/*
 * Builds requests and turns error answers into errors for the GetRecord and GetRecords templates.
 * These renew the trace first, then use the renewed context both for the request and for
 * statusCodeToError, so an ApiError carries the trace the request was sent with.
 */
#include "platform/api/call.hpp"

#include <fmt/format.h>

#include "platform/errors/error.hpp"
#include "platform/json/encode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::api {

Status statusCodeToError(const Context& ctx, const http::Response& response) {
  if (response.status < 400) return {};
  logs::Debug(ctx, "server responded with status >= 400", {{"request_url", response.request_url}});

  std::string message;
  if (!response.body.empty()) {
    auto v = json::Decode(response.body);
    const nlohmann::ordered_json* m = v && v->is_object() ? json::FindMember(*v, "message") : nullptr;
    // A missing or null "message" is accepted and leaves the text empty. Text that is not JSON, a
    // list, or {"message":5} gives the plain error with the body instead of an ApiError.
    bool ok = v && v->is_object() && (m == nullptr || m->is_null() || m->is_string());
    if (!ok) {
      return Fail(fmt::format("error response from the server status: {}, body: {}", response.status,
                              response.body));
    }
    if (m && m->is_string()) message = m->get<std::string>();
  }

  // The message matters only for 400; 401, 404 and 409 are decided by status alone. Others, such
  // as 403 or 500, stay UnknownError.
  errors::ApiErrorCode code = errors::api_codes::UnknownError;
  if (response.status == 400 && message == "invalid jurisdiction") {
    code = errors::api_codes::InvalidJurisdiction;
  } else if (response.status == 401) {
    code = errors::api_codes::Unauthorized;
  } else if (response.status == 404) {
    code = errors::api_codes::NotFound;
  } else if (response.status == 409) {
    code = errors::api_codes::Conflict;
  }
  return Fail(errors::ApiError{response.status, message, code, tracing::GetTraceContext(ctx)});
}

namespace detail {

Result<Context> RenewTrace(const Context& ctx) { return tracing::UpdateTraceContext(ctx); }

http::Request NewRequest(const Context& ctx, std::string method, std::string url) {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.ctx = ctx;
  return r;
}

Result<http::Request> NewJsonRequest(const Context& ctx, std::string method, std::string url,
                                     const nlohmann::ordered_json& body) {
  // Encoding comes first, so a failure leaves no half-built request.
  auto text = json::Encode(body);
  if (!text) return Fail(text.error());
  http::Request r = NewRequest(ctx, std::move(method), std::move(url));
  r.header.Set("Content-Type", "application/json");
  r.body = std::move(*text);
  return r;
}

}  // namespace detail

}  // namespace norvanta::api
