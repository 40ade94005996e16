#pragma once
// The calling convention of the service API operations:
//   1. renew the trace (RenewTrace) and build the request with the renewed context;
//   2. put identifiers into the path as single escaped segments (Segment) and query values
//      escaped (http::QueryEscape); JSON bodies go with "Content-Type: application/json";
//   3. send once with the operation's client; a transport failure is returned unchanged;
//   4. map an error answer with statusCodeToError;
//   5. decode the answer (DecodeRecord / DecodeRecords).
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/record_json.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"
#include "platform/http/client.hpp"
#include "platform/http/url.hpp"
#include "platform/json/decode.hpp"

namespace norvanta::api {

// No error for a status below 400. Otherwise an ApiError (status, the body's "message", the
// trace of ctx, a code chosen from the status) when the body is empty or a JSON object, else
// the plain error "error response from the server status: %d, body: %s".
Status statusCodeToError(const Context& ctx, const http::Response& response);

namespace detail {

// A child of ctx with a new parent id (a new trace when ctx has none).
Result<Context> RenewTrace(const Context& ctx);

// The identifier as one path segment that can add no segment, query or fragment.
inline std::string Segment(std::string_view id) {
  // "." and ".." would be taken as dot segments and removed, moving the request elsewhere.
  if (id == ".") return "%2E";
  if (id == "..") return "%2E%2E";
  return http::PathEscape(id);
}

http::Request NewRequest(const Context& ctx, std::string method, std::string url);
// A request with a JSON body written by the wire encoder.
Result<http::Request> NewJsonRequest(const Context& ctx, std::string method, std::string url,
                                     const nlohmann::ordered_json& body);

// Decodes the first JSON value of the body into a record with FromJson.
template <class T>
Result<T> DecodeRecord(std::string_view body) {
  auto v = json::DecodeFirst(body);
  if (!v) return Fail(v.error());
  T out{};
  if (auto s = FromJson(*v, out); !s) return Fail(s.error());
  return out;
}

// Decodes a JSON list of records. A partly decoded list is lost with the failure.
template <class T>
Result<std::vector<T>> DecodeRecords(std::string_view body, std::string_view type) {
  auto v = json::DecodeFirst(body);
  if (!v) return Fail(v.error());
  std::vector<T> out;
  auto s = DecodeList(*v, out, type, [](const nlohmann::ordered_json& j, T& item) { return FromJson(j, item); });
  if (!s) return Fail(s.error());
  return out;
}

// GET of url with the renewed context, error answers mapped, the answer decoded.
template <class T>
Result<T> GetRecord(const Context& ctx, const http::Client& client, std::string url) {
  auto rctx = RenewTrace(ctx);
  if (!rctx) return Fail(rctx.error());
  auto response = client.Do(NewRequest(*rctx, "GET", std::move(url)));
  if (!response) return Fail(response.error());
  if (auto s = statusCodeToError(*rctx, *response); !s) return Fail(s.error());
  return DecodeRecord<T>(response->body);
}

template <class T>
Result<std::vector<T>> GetRecords(const Context& ctx, const http::Client& client, std::string url,
                                  std::string_view type) {
  auto rctx = RenewTrace(ctx);
  if (!rctx) return Fail(rctx.error());
  auto response = client.Do(NewRequest(*rctx, "GET", std::move(url)));
  if (!response) return Fail(response.error());
  if (auto s = statusCodeToError(*rctx, *response); !s) return Fail(s.error());
  return DecodeRecords<T>(response->body, type);
}

}  // namespace detail

}  // namespace norvanta::api
