/*
 * Decorates a transport: headers are set on the request in place, then the wrapped transport sends
 * it. Trace and client address come from the request's own context, and an empty value sets no
 * header.
 */
#include "archive/storage/add_header_transport.hpp"

#include "archive/storage/forwarded_client_ip.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::archive::storage {

Result<http::Response> addHeaderTransport::RoundTrip(http::Request& request) {
  std::string traceparent = tracing::GetTraceParent(request.ctx);
  if (!traceparent.empty()) request.header.Set("traceparent", traceparent);
  request.header.Set("User-Agent", kUploadUserAgent);
  std::string address = ForwardedClientIP(request.ctx);
  if (!address.empty()) request.header.Set("X-Forwarded-For", address);
  return T->RoundTrip(request);
}

}  // namespace norvanta::archive::storage
