#pragma once
// Exchange of a request's "Authorization-Params" for an Authorization value: the exchanged
// value replaces the request's "Authorization" and "Authorization-Params" is removed, so every
// later step sees only the result. Paths under "/ePrescription" and exactly "/health" and
// "/ping" are left alone (their handlers exchange for themselves).
#include <memory>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"
#include "server/handler.hpp"

namespace norvanta::api {
class Client;
}  // namespace norvanta::api

namespace norvanta::server {

// What performs the exchange: the service API client built with the server's own settings.
class TokenExchanger {
 public:
  virtual ~TokenExchanger() = default;
  // The Authorization value that `params` make of `authorization`.
  virtual Result<std::string> Login(const Context& ctx, std::string_view params,
                                    std::string_view authorization) const = 0;
};

// The exchanger over a service API client's Login.
std::shared_ptr<const TokenExchanger> NewClientTokenExchanger(std::shared_ptr<const api::Client> client);

// A null exchanger fails every exchange (401).
Middleware resolveAuthorization(std::shared_ptr<const TokenExchanger> exchanger);

bool skipAuthorizationResolution(const Request& request);

}  // namespace norvanta::server
