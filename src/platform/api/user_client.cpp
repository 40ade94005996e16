// The account lookups outside defaultClient: over the service API (apiUserClient) and offline
// from the environment record (defaultValueUserClient).
#include "platform/api/account_calls.hpp"
#include "platform/api/calls.hpp"
#include "platform/api/client.hpp"
#include "platform/api/norvanta_transport.hpp"

namespace norvanta::api {

namespace {

// Answers both lookups over HTTP. The constructor builds one client, and the methods pass it with
// the base URL to the shared functions in detail.
class ApiUserClient final : public UserClient {
 public:
  ApiUserClient(std::string base_url, std::string jev_base_url, std::string authorization,
                std::chrono::milliseconds timeout, std::string user_agent)
      : base_url_(std::move(base_url)), jev_base_url_(std::move(jev_base_url)) {
    // The members are used here because the parameters of the same meaning have already been moved
    // from and no longer hold the URLs. The credentials go to the transport together with both
    // base URLs, so the lookups never handle them.
    auto transport = NewNorvantaTransport(std::move(user_agent), std::move(authorization), {base_url_, jev_base_url_});
    client_ = std::make_shared<http::Client>(
        http::ClientOptions{transport, timeout, http::RedirectPolicy::kFollow, http::kMaxRecordBytes});
  }

  Result<std::vector<Identity>> GetIdentities(const Context& ctx) const override {
    return detail::GetUserIdentities(ctx, *client_, base_url_);
  }
  // The type is written as api::User because the method's own name hides it inside the class.
  Result<api::User> User(const Context& ctx) const override { return detail::GetUser(ctx, *client_, base_url_); }

 private:
  std::string base_url_;
  std::string jev_base_url_;  // kept for the prescription reads of later lookups
  std::shared_ptr<const http::Client> client_;
};

// Answers from its configuration without any network call, and neither lookup has a failure path.
class DefaultValueUserClient final : public UserClient {
 public:
  explicit DefaultValueUserClient(config::Config c) : config_(std::move(c)) {}

  // The empty list is a success, so callers see a user without identities and not an error.
  Result<std::vector<Identity>> GetIdentities(const Context&) const override { return std::vector<Identity>{}; }

  Result<api::User> User(const Context&) const override {
    api::User user;
    nlohmann::json features = nlohmann::json::object();
    // The bases the run was told to use (--da-url, --shortener-url and their variables) take the
    // place of the environment's defaults, as they do wherever the configuration is read.
    const std::string& shortener = config_.ForceShortenerURL.empty() ? config_.ShortenerURL : config_.ForceShortenerURL;
    // A forced URL wins over the default whenever it is not empty. With no forced URL and a
    // default of S, the features below get store_base_url S and download_base_url S/document.
    const std::string& store = config_.ForceDABaseURL.empty() ? config_.DADefaulBaseURL : config_.ForceDABaseURL;
    // The flags in this block and the next are constants and say nothing about a particular
    // account; only the URLs depend on the configuration.
    features["digital_archive"] = {{"shortener_url", shortener}, {"can_password_protect", true}};
    features["esigning"] = {{"can_sign", true}, {"pades_sign", true}, {"qes_signature", true}};
    features["document_store"] = {{"download_base_url", store + "/document"}, {"store_base_url", store}};
    user.Features.value = std::move(features);
    user.Theme = api::Theme{};
    return user;
  }

 private:
  config::Config config_;
};

}  // namespace

// The class is local to this unit, so other code can create it only here. The first three
// arguments are all strings, and a wrong order would still compile.
std::shared_ptr<UserClient> NewAPIUserClient(std::string base_url, std::string jev_base_url, std::string authorization,
                                             std::chrono::milliseconds timeout, std::string user_agent) {
  return std::make_shared<ApiUserClient>(std::move(base_url), std::move(jev_base_url), std::move(authorization),
                                         timeout, std::move(user_agent));
}

// The client keeps its own configuration, so later changes to the caller's object do not reach it.
std::shared_ptr<UserClient> NewDefaultValueUserClient(config::Config config) {
  return std::make_shared<DefaultValueUserClient>(std::move(config));
}

}  // namespace norvanta::api
