#include "server/auth_middleware.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "platform/api/client.hpp"
#include "platform/logs/logger.hpp"
#include "server/answer.hpp"
#include "server/failure_log.hpp"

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

// Says yes at most once a minute for each client host, so that a client cannot flood the log
// with one line per request. Hosts not heard of for a minute are forgotten. (The record itself is
// an error, once a request; the bound is ours: an unauthenticated caller must not fill the log.)
class OncePerClient {
 public:
  bool Allow(const std::string& remote_addr) {
    const std::string host = remote_addr.substr(0, remote_addr.rfind(':'));
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    if (last_.size() > kMaxHosts) std::erase_if(last_, [&](const auto& e) { return now - e.second >= kPeriod; });
    auto [at, fresh] = last_.try_emplace(host, now);
    if (fresh) return true;
    if (now - at->second < kPeriod) return false;
    at->second = now;
    return true;
  }

 private:
  static constexpr auto kPeriod = std::chrono::minutes(1);
  static constexpr std::size_t kMaxHosts = 4096;
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

}  // namespace

std::shared_ptr<const TokenExchanger> NewClientTokenExchanger(std::shared_ptr<const api::Client> client) {
  if (!client) return nullptr;
  return std::make_shared<ClientTokenExchanger>(std::move(client));
}

bool skipAuthorizationResolution(const Request& request) {
  const std::string& path = request.Path();
  return path.starts_with("/ePrescription") || path == "/health" || path == "/ping";
}

Middleware resolveAuthorization(std::shared_ptr<const TokenExchanger> exchanger) {
  auto missing_authorization = std::make_shared<OncePerClient>();
  return [exchanger = std::move(exchanger), missing_authorization](Request& request, Response& response,
                                                                   const Handler& next) -> Status {
    const std::string params = request.Header("Authorization-Params");
    if (params.empty() || skipAuthorizationResolution(request)) return next(request, response);

    const std::string authorization = request.Header("Authorization");
    if (authorization.empty()) {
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
    request.Headers().Set("Authorization", *exchanged);
    request.Headers().Del("Authorization-Params");
    return next(request, response);
  };
}

}  // namespace norvanta::server
