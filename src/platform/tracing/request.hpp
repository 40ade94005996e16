#pragma once
// Trace context of an incoming Local API request (SetTraceContextForRequest).
// The server framework supplies the request's context and a lookup of the first value of a
// request header; the result is the context to attach to the request's copy.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::tracing {

// The first value of the named request header, or nullopt when the request has none.
using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The request's context (pass Context() when it has none) with the caller's trace context
// taken from "traceparent" (unchanged, no new parent id), or a fresh trace when the header is
// missing or unparsable ("Unable to parse traceparent header, generating new one" at warning
// level with "error" and "traceparent"). Fails only when a fresh trace cannot be made.
Result<Context> SetTraceContextForRequest(const Context& request_context, const HeaderLookup& header);

// The same for request types that offer `context()`, `WithContext(Context)` and
// `Header(std::string_view) -> std::optional<std::string>` (a copy of the request is returned).
template <class Request>
  requires requires(const Request& r, Context c) {
    { r.context() } -> std::convertible_to<norvanta::Context>;
    { r.WithContext(c) } -> std::convertible_to<Request>;
    { r.Header(std::string_view()) } -> std::convertible_to<std::optional<std::string>>;
  }
Result<Request> SetTraceContextForRequest(const Request& request) {
  auto ctx =
      NV_TRY(SetTraceContextForRequest(request.context(), [&](std::string_view name) { return request.Header(name); }));
  return request.WithContext(ctx);
}

}  // namespace norvanta::tracing
