// The account lookups outside defaultClient: over the service API (apiUserClient) and offline
// from the environment record (defaultValueUserClient).
#include "platform/api/account_calls.hpp"
#include "platform/api/calls.hpp"
#include "platform/api/client.hpp"
#include "platform/api/norvanta_transport.hpp"

namespace norvanta::api {

namespace {

class apiUserClient final : public UserClient {
 public:
  apiUserClient(std::string base_url, std::string jev_base_url, std::string authorization,
                std::chrono::milliseconds timeout, std::string user_agent)
      : baseURL(std::move(base_url)), jevBaseURL(std::move(jev_base_url)) {
    auto transport = NewNorvantaTransport(std::move(user_agent), std::move(authorization), {baseURL, jevBaseURL});
    client = std::make_shared<http::Client>(
        http::ClientOptions{transport, timeout, http::RedirectPolicy::kFollow, kMaxRecordBytes});
  }

  Result<std::vector<Identity>> GetIdentities(const Context& ctx) const override {
    return detail::GetUserIdentities(ctx, *client, baseURL);
  }
  Result<api::User> User(const Context& ctx) const override { return detail::GetUser(ctx, *client, baseURL); }

 private:
  std::string baseURL;
  std::string jevBaseURL;  // kept for the prescription reads of later lookups
  std::shared_ptr<const http::Client> client;
};

class defaultValueUserClient final : public UserClient {
 public:
  explicit defaultValueUserClient(config::Config c) : config(std::move(c)) {}

  Result<std::vector<Identity>> GetIdentities(const Context&) const override { return std::vector<Identity>{}; }

  Result<api::User> User(const Context&) const override {
    api::User user;
    nlohmann::json features = nlohmann::json::object();
    features["digital_archive"] = {{"shortener_url", config.ShortenerURL}, {"can_password_protect", true}};
    features["esigning"] = {{"can_sign", true}, {"pades_sign", true}, {"qes_signature", true}};
    features["document_store"] = {{"download_base_url", config.DADefaulBaseURL + "/document"},
                                  {"store_base_url", config.DADefaulBaseURL}};
    user.Features.value = std::move(features);
    user.Theme = api::Theme{};
    return user;
  }

 private:
  config::Config config;
};

}  // namespace

std::shared_ptr<UserClient> NewAPIUserClient(std::string base_url, std::string jev_base_url,
                                             std::string authorization, std::chrono::milliseconds timeout,
                                             std::string user_agent) {
  return std::make_shared<apiUserClient>(std::move(base_url), std::move(jev_base_url), std::move(authorization),
                                         timeout, std::move(user_agent));
}

std::shared_ptr<UserClient> NewDefaultValueUserClient(config::Config config) {
  return std::make_shared<defaultValueUserClient>(std::move(config));
}

}  // namespace norvanta::api
