#pragma once
// What the HTTP claim fetcher needs of an HTTP client: send a request, return its response.
#include <memory>

#include "platform/http/client.hpp"
#include "platform/http/message.hpp"

namespace norvanta::claims::claim::http {

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<::norvanta::http::Response> Do(::norvanta::http::Request request) const = 0;
};

// The platform's HTTP client as a claim-fetcher client.
class PlatformClient final : public Client {
 public:
  explicit PlatformClient(::norvanta::http::Client client) : client_(std::move(client)) {}
  Result<::norvanta::http::Response> Do(::norvanta::http::Request request) const override {
    return client_.Do(std::move(request));
  }

 private:
  ::norvanta::http::Client client_;
};

// A platform client with the given timeout and otherwise default settings.
std::shared_ptr<Client> NewPlatformClient(std::chrono::milliseconds timeout);

}  // namespace norvanta::claims::claim::http
