/*
 * Builds the middleware that trades a request's Authorization-Params for an Authorization value
 * before the next handler runs. A request without the params, or on a skipped path, passes on
 * unchanged. One that lacks Authorization, or whose exchange fails, is answered 401 and goes no
 * further. The exchanger and the record of clients already logged are shared by the requests that
 * pass through one middleware.
 */
#include "server/auth_middleware.hpp"

#include <string>

#include "platform/api/client.hpp"
#include "platform/logs/logger.hpp"
#include "server/answer.hpp"
#include "server/failure_log.hpp"
#include "server/once_per_client.hpp"

namespace norvanta::server {

namespace {

class ClientTokenExchanger final : public TokenExchanger {
 public:
  explicit ClientTokenExchanger(std::shared_ptr<const api::Client> client) : client_(std::move(client)) {}
  Result<std::string> Login(const Context& ctx, std::string_view params,
                            std::string_view authorization) const override {
    return client_->Login(ctx, params, authorization);
  }

 private:
  std::shared_ptr<const api::Client> client_;
};

}  // namespace

std::shared_ptr<const TokenExchanger> NewClientTokenExchanger(std::shared_ptr<const api::Client> client) {
  // Without a client the result is null, which resolveAuthorization checks for before it calls
  // Login.
  if (!client) return nullptr;
  return std::make_shared<ClientTokenExchanger>(std::move(client));
}

bool skipAuthorizationResolution(const Request& request) {
  const std::string& path = request.Path();
  // The first test is a bare prefix, so "/ePrescriptionX" is skipped too; the other two compare
  // the whole path, so "/health/" is not.
  return path.starts_with("/ePrescription") || path == "/health" || path == "/ping";
}

Middleware resolveAuthorization(std::shared_ptr<const TokenExchanger> exchanger) {
  // Made once per middleware and held by a shared pointer, so copies of the handler keep one
  // record of clients.
  auto missing_authorization = std::make_shared<OncePerClient>();
  return [exchanger = std::move(exchanger), missing_authorization](Request& request, Response& response,
                                                                   const Handler& next) -> Status {
    const std::string params = request.Header("Authorization-Params");
    if (params.empty() || skipAuthorizationResolution(request)) return next(request, response);

    const std::string authorization = request.Header("Authorization");
    if (authorization.empty()) {
      // Allow decides only about the log record; the 401 below is sent either way.
      if (missing_authorization->Allow(request.RemoteAddr())) {
        logs::Error(request.context(), "Received Authorization-Params without an Authorization header");
      }
      return JsonString(request, response, 401, "Authorization-Params requires an Authorization header");
    }
    Result<std::string> exchanged = exchanger
                                        ? exchanger->Login(request.context(), params, authorization)
                                        : Result<std::string>(Fail("no client to exchange Authorization-Params with"));
    if (!exchanged) {
      logs::Log(request.context(), FailureLevel(request.context(), exchanged.error()), "Failed to login",
                {{"error", exchanged.error()}});
      return JsonString(request, response, 401, exchanged.error().Text());
    }
    // Both headers change only after a successful exchange. With the params gone, a second pass
    // through this middleware would not exchange again.
    request.Headers().Set("Authorization", *exchanged);
    request.Headers().Del("Authorization-Params");
    return next(request, response);
  };
}

}  // namespace norvanta::server
