#pragma once
// The libcurl transport. Each exchange runs on a pooled multi handle (whose connection cache
// keeps connections alive between requests) and wakes up as soon as the request's context ends.
#include <memory>
#include <mutex>
#include <vector>

#include "platform/http/transport.hpp"

namespace norvanta::http {

class CurlTransport final : public Transport {
 public:
  CurlTransport();
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  Result<Response> RoundTrip(Request& request) override;

  struct Session;

 private:
  std::unique_ptr<Session> Acquire();
  void Release(std::unique_ptr<Session> session);

  std::mutex mu_;
  std::vector<std::unique_ptr<Session>> idle_;
};

// "Get", "Post", ...: the method as the error texts of the transport spell it.
std::string MethodTitle(std::string_view method);

}  // namespace norvanta::http
