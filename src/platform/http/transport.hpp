#pragma once
// The request transport: sends one request and returns its answer, following no redirect.
// Request decorators wrap a transport; tests put their own transport under a client.
#include <memory>

#include "platform/http/message.hpp"
#include "platform/result/result.hpp"

namespace norvanta::http {

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request. Decorators may change the request's header fields in place.
  virtual Result<Response> RoundTrip(Request& request) = 0;
};

// The process-wide libcurl transport (connection reuse, system CA certificates).
std::shared_ptr<Transport> DefaultTransport();

}  // namespace norvanta::http
