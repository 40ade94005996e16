#pragma once
// The service environments the program can talk to and the user agent of its service requests.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::config {

inline constexpr std::uint64_t kDefaultMaxDocumentBytes = std::uint64_t{1} << 30;  // 1 GiB

// One environment's endpoints and identity-server settings. Endpoint values are base URLs
// without a trailing slash.
struct Config {
  std::string ApiURL;
  std::string JEVApiURL;
  std::string OneshotApiURL;
  std::string RootCAKey;             // filled from the service's own configuration
  std::string EPrescriptionStorage;  // filled from the service's own configuration
  std::string KeycloakURL;
  std::string KeycloakClientID;
  std::string KeycloakCLIClientID;
  std::string KeycloakRealm;
  std::string DefaultTenant;
  std::string DADefaulBaseURL;
  std::string ShortenerURL;
  std::string SignedERxBaseURL;
  std::string ForceShortenerURL;  // set by the command line from its short-link option
  std::string ForceDABaseURL;     // set by the command line from its archive option
  // The service's own storage endpoint, ApiURL followed by "/storage" (also after a build-time
  // replacement of ApiURL): a document fetched from it is sent no key hash. Whoever changes
  // ApiURL for a run changes this with it.
  std::string StorageURL;
  // The largest document fetched from a link that is read into memory, in bytes.
  std::uint64_t MaxDocumentBytes = kDefaultMaxDocumentBytes;

  bool operator==(const Config&) const = default;
};

// The bases of the short-link service a run knows: the environment's and the one forced for
// the run, the empty ones left out. Short-link look-ups carry the configured Authorization to
// these (and to the API bases) only, never to the host any other link names.
std::vector<std::string> ShortLinkBases(const Config& config);

// The bases a short-link look-up sends the configured Authorization to: `api_bases`, then
// `short_link_bases`.
std::vector<std::string> ShortLinkLookUpBases(std::vector<std::string> api_bases,
                                              const std::vector<std::string>& short_link_bases);

// A copy of the named environment's record; "environment <name> does not exists" and an
// empty record for a name without one. Names are compared exactly ("prod", not "Prod").
Result<Config> GetConfig(std::string_view env);

// The User-Agent of the service requests, "<name>/<version>": the name is `zv_user_agent` (the
// value of the environment variable ZV_USER_AGENT, trimmed) when it is not blank, else the
// edition name followed by "-cli"; the version is the build version, or "unknown" when none was
// built in. Start-up reads the variable and hands the result to the clients it builds.
std::string GetUserAgent(std::string_view zv_user_agent);

namespace detail {

// Build-time replacements of one environment's endpoints; an empty value replaces nothing.
struct EndpointReplacement {
  std::string ApiURL;
  std::string DADefaulBaseURL;
  std::string ShortenerURL;
};

using Environments = std::map<std::string, Config, std::less<>>;

// The four records as shipped, before replacements.
Environments BaseEnvironments();
// Applies replacements to the environments that have a record, each field on its own; the
// storage endpoint follows a replaced ApiURL.
void ApplyReplacements(Environments& envs, const std::map<std::string, EndpointReplacement, std::less<>>& replacements);
// The replacements this build was configured with.
std::map<std::string, EndpointReplacement, std::less<>> BuildReplacements();
// The user agent for the given edition, version and ZV_USER_AGENT value.
std::string UserAgentFor(std::string_view edition, std::string_view version, std::string_view env_value);

}  // namespace detail

}  // namespace norvanta::config
