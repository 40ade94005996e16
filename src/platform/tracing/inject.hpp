#pragma once
// Writing the traceparent header of an outgoing request (InjectTracingHeaders):
// when the request's context holds a trace context, the header "traceparent" is set to its
// text form, replacing any earlier value; otherwise the headers are left alone.
#include <functional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"

namespace norvanta::tracing {

// Sets (replaces) one header of the outgoing request.
using HeaderSetter = std::function<void(std::string_view name, const std::string& value)>;

void InjectTracingHeaders(const Context& request_context, const HeaderSetter& set_header);

// The same for a header container with `Set(name, value)` (replacing) semantics.
template <class Headers>
  requires requires(Headers& h) { h.Set(std::string("traceparent"), std::string()); }
void InjectTracingHeaders(const Context& request_context, Headers& headers) {
  InjectTracingHeaders(request_context,
                       [&](std::string_view name, const std::string& value) { headers.Set(std::string(name), value); });
}

}  // namespace norvanta::tracing
