/*
 * Completes the headers of an outgoing request in place and passes it to the inner transport,
 * whose result it returns unchanged.
 */
#include "lock/api/add_header_transport.hpp"

#include "platform/api/norvanta_transport.hpp"
#include "platform/tracing/legacy/trace_context.hpp"
#include "platform/urls/request_url.hpp"

namespace norvanta::lock::api {

std::string UserAgent() { return std::string(norvanta::api::kDocumentLibraryUserAgent); }

// A null inner transport is replaced by the default one, so RoundTrip can call it without a check.
addHeaderTransport::addHeaderTransport(std::shared_ptr<http::Transport> inner, std::string auth_header,
                                       std::vector<std::string> auth_bases)
    : inner_(inner ? std::move(inner) : http::DefaultTransport()),
      auth_header_(std::move(auth_header)),
      auth_bases_(std::move(auth_bases)) {}

Result<http::Response> addHeaderTransport::RoundTrip(http::Request& request) {
  tracing::legacy::InjectTracingHeaders(request.ctx, request.header);
  request.header.Set("User-Agent", UserAgent());
  // A link names any host: the configured value goes only to the bases it was given for.
  if (request.header.Get("Authorization").empty()) {
    for (const std::string& base : auth_bases_) {
      // With two bases, a request to the second skips the first, gets the header and ends the
      // loop; a request to a third origin goes out without it.
      if (!urls::SameOrigin(request.url, base)) continue;
      request.header.Set("Authorization", auth_header_);
      break;
    }
  }
  return inner_->RoundTrip(request);
}

}  // namespace norvanta::lock::api
