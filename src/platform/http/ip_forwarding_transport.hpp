#pragma once
// Adds the caller's address (from the request context) to outgoing requests as an
// X-Forwarded-For entry.
#include <memory>

#include "platform/http/transport.hpp"

namespace norvanta::http {

class IPForwardingTransport final : public Transport {
 public:
  explicit IPForwardingTransport(std::shared_ptr<Transport> inner) : Inner(std::move(inner)) {}
  // Works on a copy: the caller's request keeps its fields.
  Result<Response> RoundTrip(Request& request) override;

  std::shared_ptr<Transport> Inner;
};

}  // namespace norvanta::http
