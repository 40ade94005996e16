#include "platform/config/config.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "platform/config/build_info.hpp"

// Build-time endpoint replacements (CMake cache settings NORVANTA_<ENV>_API_URL,
// NORVANTA_<ENV>_DA_URL and NORVANTA_<ENV>_SHORTENER_URL); empty when not set.
#ifndef NORVANTA_DEV_API_URL
#define NORVANTA_DEV_API_URL ""
#endif
#ifndef NORVANTA_DEV_DA_URL
#define NORVANTA_DEV_DA_URL ""
#endif
#ifndef NORVANTA_DEV_SHORTENER_URL
#define NORVANTA_DEV_SHORTENER_URL ""
#endif
#ifndef NORVANTA_TESTING_API_URL
#define NORVANTA_TESTING_API_URL ""
#endif
#ifndef NORVANTA_TESTING_DA_URL
#define NORVANTA_TESTING_DA_URL ""
#endif
#ifndef NORVANTA_TESTING_SHORTENER_URL
#define NORVANTA_TESTING_SHORTENER_URL ""
#endif
#ifndef NORVANTA_PROD_API_URL
#define NORVANTA_PROD_API_URL ""
#endif
#ifndef NORVANTA_PROD_DA_URL
#define NORVANTA_PROD_DA_URL ""
#endif
#ifndef NORVANTA_PROD_SHORTENER_URL
#define NORVANTA_PROD_SHORTENER_URL ""
#endif
#ifndef NORVANTA_LOCAL_API_URL
#define NORVANTA_LOCAL_API_URL ""
#endif
#ifndef NORVANTA_LOCAL_DA_URL
#define NORVANTA_LOCAL_DA_URL ""
#endif
#ifndef NORVANTA_LOCAL_SHORTENER_URL
#define NORVANTA_LOCAL_SHORTENER_URL ""
#endif

namespace norvanta::config {

namespace detail {

namespace {

Config IdentityDefaults() {
  Config c;
  c.KeycloakClientID = "qes-ident";
  c.KeycloakCLIClientID = "norvanta-cli";
  c.KeycloakRealm = "qes-ident";
  c.DefaultTenant = "app";
  return c;
}

constexpr std::string_view kDevApi = "https://api.dev.norvanta.net";
constexpr std::string_view kDevKeycloak = "https://id.dev.norvanta.net";
constexpr std::string_view kDevArchive = "https://archive.dev.norvanta.net";

}  // namespace

Environments BaseEnvironments() {
  Environments envs;

  Config dev = IdentityDefaults();
  dev.ApiURL = kDevApi;
  dev.JEVApiURL = dev.ApiURL;
  dev.OneshotApiURL = "https://oneshot.dev.norvanta.net";
  dev.KeycloakURL = kDevKeycloak;
  dev.DADefaulBaseURL = kDevArchive;
  dev.ShortenerURL = "https://s.dev.norvanta.net";
  dev.SignedERxBaseURL = "https://erx.dev.norvanta.net";
  envs.emplace("dev", dev);

  Config prod = IdentityDefaults();
  prod.ApiURL = "https://api.norvanta.net";
  prod.JEVApiURL = prod.ApiURL;
  prod.OneshotApiURL = "https://oneshot.norvanta.net";
  prod.KeycloakURL = "https://id.norvanta.net";
  prod.DADefaulBaseURL = "https://archive.norvanta.net";
  prod.ShortenerURL = "https://s.norvanta.net";
  prod.SignedERxBaseURL = "https://erx.jev-health.net";
  envs.emplace("prod", prod);

  Config testing = IdentityDefaults();
  testing.ApiURL = "https://api.staging.norvanta.net";
  testing.JEVApiURL = testing.ApiURL;
  testing.OneshotApiURL = "https://oneshot.staging.norvanta.net";
  testing.KeycloakURL = "https://id.staging.norvanta.net";
  testing.DADefaulBaseURL = "https://archive.staging.norvanta.net";
  testing.ShortenerURL = "https://s.staging.norvanta.net";
  testing.SignedERxBaseURL = "https://erx-test.jev-health.net";
  envs.emplace("testing", testing);

  Config local = IdentityDefaults();
  local.ApiURL = "http://localhost:8081";
  local.JEVApiURL = local.ApiURL;
  local.KeycloakURL = kDevKeycloak;
  local.DADefaulBaseURL = kDevArchive;
  local.ShortenerURL = local.ApiURL + "/shortener";
  envs.emplace("local", local);

  return envs;
}

void ApplyReplacements(Environments& envs,
                       const std::map<std::string, EndpointReplacement, std::less<>>& replacements) {
  for (std::string_view name : {"dev", "testing", "prod", "local"}) {
    auto env = envs.find(name);
    auto rep = replacements.find(name);
    if (env == envs.end() || rep == replacements.end()) continue;
    if (!rep->second.ApiURL.empty()) env->second.ApiURL = rep->second.ApiURL;
    if (!rep->second.DADefaulBaseURL.empty()) env->second.DADefaulBaseURL = rep->second.DADefaulBaseURL;
    if (!rep->second.ShortenerURL.empty()) env->second.ShortenerURL = rep->second.ShortenerURL;
  }
}

std::map<std::string, EndpointReplacement, std::less<>> BuildReplacements() {
  return {
      {"dev", {NORVANTA_DEV_API_URL, NORVANTA_DEV_DA_URL, NORVANTA_DEV_SHORTENER_URL}},
      {"testing", {NORVANTA_TESTING_API_URL, NORVANTA_TESTING_DA_URL, NORVANTA_TESTING_SHORTENER_URL}},
      {"prod", {NORVANTA_PROD_API_URL, NORVANTA_PROD_DA_URL, NORVANTA_PROD_SHORTENER_URL}},
      {"local", {NORVANTA_LOCAL_API_URL, NORVANTA_LOCAL_DA_URL, NORVANTA_LOCAL_SHORTENER_URL}},
  };
}

std::string UserAgentFor(std::string_view edition, std::string_view version,
                         std::string_view env_value) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view name = env_value;
  size_t first = name.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    name = {};
  } else {
    name = name.substr(first, name.find_last_not_of(kSpace) - first + 1);
  }
  std::string base = name.empty() ? (edition.empty() ? std::string("norvanta") : std::string(edition)) + "-cli"
                                  : std::string(name);
  return fmt::format("{}/{}", base, version.empty() ? std::string_view("unknown") : version);
}

}  // namespace detail

namespace {

// Built once, amended by the build's replacements, read-only afterwards.
const detail::Environments& Table() {
  static const detail::Environments table = [] {
    detail::Environments envs = detail::BaseEnvironments();
    detail::ApplyReplacements(envs, detail::BuildReplacements());
    return envs;
  }();
  return table;
}

}  // namespace

Result<Config> GetConfig(std::string_view env) {
  auto it = Table().find(env);
  if (it == Table().end()) return Fail(fmt::format("environment {} does not exists", env));
  return it->second;
}

std::string GetUserAgent() {
  const char* v = std::getenv("ZV_USER_AGENT");
  return detail::UserAgentFor(EditionName, BuildVersion, v ? v : "");
}

}  // namespace norvanta::config
