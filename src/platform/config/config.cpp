/*
 * Keeps the table of service environments and answers questions about a run's endpoints. The first
 * lookup builds the table: base records are filled in, then the build's endpoint replacements are
 * laid over them, and the result stays constant from there on. Lookups hand out copies, so a run
 * can amend its own record before its short-link bases are collected from it. The user agent is
 * worked out apart from the table, from the build constants and a value the caller passes in.
 */
#include "platform/config/config.hpp"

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

constexpr std::string_view kDevApi = "https://api.dev.norvanta.net";
constexpr std::string_view kDevKeycloak = "https://id.dev.norvanta.net";
constexpr std::string_view kDevArchive = "https://archive.dev.norvanta.net";

// The hosts of one deployment of the service.
struct Hosts {
  // Filled by position, and all six share one type, so reordering them would still compile while
  // silently swapping endpoints.
  std::string_view api, oneshot, keycloak, archive, shortener, erx;
};

// An environment's record: its hosts, the second API base the same as the first, and the
// identity settings every environment shares.
Config RecordOf(const Hosts& h) {
  // Fields not assigned below keep their defaults: both Force overrides stay empty and
  // MaxDocumentBytes stays at 1 GiB.
  Config c;
  c.ApiURL = h.api;
  c.JEVApiURL = h.api;
  c.OneshotApiURL = h.oneshot;
  c.KeycloakURL = h.keycloak;
  c.KeycloakClientID = "qes-ident";
  c.KeycloakCLIClientID = "norvanta-cli";
  c.KeycloakRealm = "qes-ident";
  c.DefaultTenant = "app";
  c.DADefaulBaseURL = h.archive;
  c.ShortenerURL = h.shortener;
  c.SignedERxBaseURL = h.erx;
  c.StorageURL = std::string(h.api) + "/storage";
  return c;
}

}  // namespace

Environments BaseEnvironments() {
  Environments envs;
  envs.emplace("dev", RecordOf({kDevApi, "https://oneshot.dev.norvanta.net", kDevKeycloak, kDevArchive,
                                "https://s.dev.norvanta.net", "https://erx.dev.norvanta.net"}));
  envs.emplace("prod",
               RecordOf({"https://api.norvanta.net", "https://oneshot.norvanta.net", "https://id.norvanta.net",
                         "https://archive.norvanta.net", "https://s.norvanta.net", "https://erx.jev-health.net"}));
  envs.emplace("testing", RecordOf({"https://api.staging.norvanta.net", "https://oneshot.staging.norvanta.net",
                                    "https://id.staging.norvanta.net", "https://archive.staging.norvanta.net",
                                    "https://s.staging.norvanta.net", "https://erx-test.jev-health.net"}));
  // A server on the local machine: no one-shot service, no prescription links, short links
  // served by the local API itself.
  constexpr std::string_view kLocalApi = "http://localhost:8081";
  envs.emplace("local", RecordOf({kLocalApi, "", kDevKeycloak, kDevArchive, "", ""}));
  // Must follow the emplace above, since at() throws when the record is absent.
  envs.at("local").ShortenerURL = std::string(kLocalApi) + "/shortener";
  return envs;
}

void ApplyReplacements(Environments& envs,
                       const std::map<std::string, EndpointReplacement, std::less<>>& replacements) {
  for (std::string_view name : {"dev", "testing", "prod", "local"}) {
    auto env = envs.find(name);
    auto rep = replacements.find(name);
    // A name missing from either map is skipped, so no record is ever created here; replacements
    // under names outside the list are ignored.
    if (env == envs.end() || rep == replacements.end()) continue;
    if (!rep->second.ApiURL.empty()) {
      env->second.ApiURL = rep->second.ApiURL;
      // RecordOf derived this from the old base, so without the rebuild it would keep naming the
      // earlier host.
      env->second.StorageURL = rep->second.ApiURL + "/storage";
    }
    if (!rep->second.DADefaulBaseURL.empty()) env->second.DADefaulBaseURL = rep->second.DADefaulBaseURL;
    if (!rep->second.ShortenerURL.empty()) env->second.ShortenerURL = rep->second.ShortenerURL;
  }
}

std::map<std::string, EndpointReplacement, std::less<>> BuildReplacements() {
  // The strings of each entry fill ApiURL, DADefaulBaseURL and ShortenerURL by position.
  return {
      {"dev", {NORVANTA_DEV_API_URL, NORVANTA_DEV_DA_URL, NORVANTA_DEV_SHORTENER_URL}},
      {"testing", {NORVANTA_TESTING_API_URL, NORVANTA_TESTING_DA_URL, NORVANTA_TESTING_SHORTENER_URL}},
      {"prod", {NORVANTA_PROD_API_URL, NORVANTA_PROD_DA_URL, NORVANTA_PROD_SHORTENER_URL}},
      {"local", {NORVANTA_LOCAL_API_URL, NORVANTA_LOCAL_DA_URL, NORVANTA_LOCAL_SHORTENER_URL}},
  };
}

// With " my-tool" and version "1.2", first is 1 and the last non-space is 7, so 7 characters
// remain and the result is "my-tool/1.2". A blank value with an empty edition and version gives
// "norvanta-cli/unknown".
std::string UserAgentFor(std::string_view edition, std::string_view version, std::string_view env_value) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  std::string_view name = env_value;
  size_t first = name.find_first_not_of(kSpace);
  if (first == std::string_view::npos) {
    // An all-space value has to be caught here, because substr at npos would throw.
    name = {};
  } else {
    name = name.substr(first, name.find_last_not_of(kSpace) - first + 1);
  }
  std::string base =
      name.empty() ? (edition.empty() ? std::string("norvanta") : std::string(edition)) + "-cli" : std::string(name);
  return fmt::format("{}/{}", base, version.empty() ? std::string_view("unknown") : version);
}

}  // namespace detail

namespace {

// Built once, amended by the build's replacements, read-only afterwards.
const detail::Environments& Table() {
  // Initialisation of a function-local static runs once even when threads arrive together, so
  // readers need no lock.
  static const detail::Environments table = [] {
    detail::Environments envs = detail::BaseEnvironments();
    detail::ApplyReplacements(envs, detail::BuildReplacements());
    return envs;
  }();
  return table;
}

}  // namespace

std::vector<std::string> ShortLinkBases(const Config& config) {
  std::vector<std::string> out;
  // The environment's base comes first; when both are set to the same value, it appears twice.
  for (const std::string* base : {&config.ShortenerURL, &config.ForceShortenerURL}) {
    if (!base->empty()) out.push_back(*base);
  }
  return out;
}

std::vector<std::string> ShortLinkLookUpBases(std::vector<std::string> api_bases,
                                              const std::vector<std::string>& short_link_bases) {
  // Works on the by-value parameter, so a caller that passes an lvalue keeps its own list
  // unchanged. Nothing is filtered or deduplicated here.
  api_bases.insert(api_bases.end(), short_link_bases.begin(), short_link_bases.end());
  return api_bases;
}

Result<Config> GetConfig(std::string_view env) {
  // The map's transparent comparison searches by string_view without building a string.
  auto it = Table().find(env);
  if (it == Table().end()) return Fail(fmt::format("environment {} does not exists", env));
  return it->second;
}

std::string GetUserAgent(std::string_view zv_user_agent) {
  return detail::UserAgentFor(EditionName, BuildVersion, zv_user_agent);
}

}  // namespace norvanta::config
