#pragma once
// The upload headers of the external store: "traceparent" from the request's trace context,
// the document library's "User-Agent", and "X-Forwarded-For" when the request's context carries
// a forwarded client address.
#include <memory>

#include "platform/http/transport.hpp"

namespace norvanta::archive::storage {

inline constexpr char kUploadUserAgent[] = "norvanta-cli/unknown";

class addHeaderTransport final : public http::Transport {
 public:
  explicit addHeaderTransport(std::shared_ptr<http::Transport> next) : T(std::move(next)) {}
  Result<http::Response> RoundTrip(http::Request& request) override;

  std::shared_ptr<http::Transport> T;
};

}  // namespace norvanta::archive::storage
