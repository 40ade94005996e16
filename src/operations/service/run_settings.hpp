#pragma once
// The run settings: the values from which every command and the Local API server build their
// service clients. The command line's flag parser and its two start-up initialisers write them;
// the pre-run configuration fetch then fills the service's root key and prescription storage;
// after that they are only read.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/api/client.hpp"
#include "platform/config/config.hpp"

namespace norvanta::operations {

struct RunSettings {
  config::Config ActiveConfig;  // the chosen environment's record with the URL flags applied
  std::string AuthHeader;       // the whole Authorization value
  // The saved login that gave AuthHeader: its credentials file (empty when the Authorization came
  // from elsewhere), its tenant and when its token expires. The server keeps such a login fresh.
  struct SavedLoginSource {
    std::string File;
    std::string Tenant;
    std::chrono::system_clock::time_point ExpiresAt{};
  } SavedLogin;
  std::string AuthParams;
  std::string IntegratorKey;
  std::string Tenant;
  std::string Issuer;
  std::string ClientID;
  std::string ClientSecret;
  std::chrono::nanoseconds Timeout{std::chrono::seconds(60)};
  int Verbosity = 0;  // how often -v was given
  bool ForwardClientIP = false;
  std::string RealIPHeader;
  std::vector<std::string> TrustedProxies;
  bool EPrescriptionEnabled = false;
  bool RemoteLogging = false;
  std::int64_t RemoteLoggingBatchSize = 100;
  std::chrono::nanoseconds RemoteLoggingFlushInterval{std::chrono::seconds(60)};
  std::string RemoteLoggingAuthHeader;

  // Flag values that only the configuration step reads and folds into the settings above.
  std::string Env;
  std::string Api;
  std::string JevApi;
  std::string DAURL;
  std::string ShortenerURL;
  std::string Token;
  std::string APIKey;

  // The User-Agent of the service requests (from the edition, the version and ZV_USER_AGENT).
  std::string UserAgent;
};

// The run's ClientParams: the one way every command and the server fill them.
api::ClientParams MakeClientParams(const RunSettings& settings);

// The run's timeout in the whole milliseconds the HTTP clients keep, rounded up: a positive
// timeout below a millisecond stays a timeout (0 would mean none).
inline std::chrono::milliseconds ClientTimeout(const RunSettings& settings) {
  return std::chrono::ceil<std::chrono::milliseconds>(settings.Timeout);
}

}  // namespace norvanta::operations
