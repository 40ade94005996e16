/*
 * Appends the client IP found in the request's context to X-Forwarded-For, then hands over to
 * Inner; with no IP the request passes through untouched.
 */
#include "platform/http/ip_forwarding_transport.hpp"

#include "platform/http/client_ip.hpp"

namespace norvanta::http {

Result<Response> IPForwardingTransport::RoundTrip(Request& request) {
  std::string ip = ClientIPFromContext(request.ctx);
  if (ip.empty()) return Inner->RoundTrip(request);
  // Works on a copy so that sending the caller's request again does not append the IP twice.
  Request copy = request;
  std::string existing = copy.header.Get("X-Forwarded-For");
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t a = existing.find_first_not_of(kSpace);
  if (a == std::string::npos) {
    copy.header.Set("X-Forwarded-For", ip);
  } else {
    std::string trimmed = existing.substr(a, existing.find_last_not_of(kSpace) - a + 1);
    copy.header.Set("X-Forwarded-For", trimmed + ", " + ip);
  }
  return Inner->RoundTrip(copy);
}

}  // namespace norvanta::http
