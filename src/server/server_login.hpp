#pragma once
// The server's own credentials when they come from the saved login. A command uses the login for
// minutes; a server runs for days, so it renews the login it was started with when the token
// nears its expiry, instead of sending an expired token for everyone who sends no credentials of
// their own.
//
// A renewal is RenewCredential's: under the login's lock the file is read again, a token that
// another run renewed meanwhile is taken over as it is, and a refreshed login is saved the same
// way as on the command line. The token is due for renewal when less than a quarter of its life
// is left (at most a minute before its expiry). One caller renews at a time; callers that come
// meanwhile go on with the current token while it is valid, and otherwise wait for the renewal.
// A renewal that fails, or that finds the login removed or replaced by one for another tenant or
// service, logs one warning and keeps the current value (callers are then served as without
// credentials); it is tried again after kRetryPause.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/credentials/credential.hpp"

namespace norvanta::server {

class ServerLogin {
 public:
  static constexpr std::chrono::seconds kRetryPause{30};
  static constexpr std::chrono::seconds kLongestMargin{60};

  // The login of `file` that gave `authorization`, with its tenant and its token's expiry;
  // renewed logins must be for the same tenant and fit `keycloak_url` and `api_url`.
  ServerLogin(std::string file, std::string authorization, credentials::TimePoint expires_at, std::string tenant,
              std::string keycloak_url, std::string api_url, credentials::Now now = std::chrono::system_clock::now);

  struct Value {
    std::string authorization;
    std::uint64_t generation = 0;  // counts the renewals that changed the value
  };
  // The Authorization to send now, renewed first when it is due.
  Value Current();

 private:
  struct State {
    Value value;
    credentials::TimePoint expires_at;
    credentials::TimePoint due;          // when the token is due for renewal
    credentials::TimePoint retry_after;  // no renewal before, after a failed one
    bool warned = false;                 // the failure of the current run of failures is logged
  };
  bool Due(const State& state, credentials::TimePoint now) const;
  void Renew();
  // Sets the value of a token valid until `expires_at`, obtained at `now`.
  void Adopt(State& state, std::string authorization, credentials::TimePoint expires_at, credentials::TimePoint now);

  const std::string file_;
  const std::string tenant_;
  const std::string keycloak_url_;
  const std::string api_url_;
  const credentials::Now now_;
  std::mutex renewing_;  // held by the one caller that renews
  mutable std::mutex mu_;
  State state_;
};

}  // namespace norvanta::server
