#pragma once
// The saved login: one Credential kept as JSON in the credentials file, so that a person logs
// in once on a workstation and later runs reuse the login.
//
// The file is the path in ZV_CREDENTIALS_FILE when that is set and not empty, else
// "credentials.json" in ".norvanta" under the home directory. It holds the credential as JSON
// indented by two spaces, without a trailing line break. Saving writes a temporary file
// (mode 0600) beside the target and renames it over the target, so a crash never leaves a
// half-written login and an older file's looser mode is not kept; missing directories are
// created with mode 0700.
#include <chrono>
#include <optional>
#include <string>

#include "platform/errors/err.hpp"
#include "platform/logs/attr.hpp"

namespace norvanta::credentials {

using TimePoint = std::chrono::system_clock::time_point;

struct Credential {
  std::string Tenant;        // "tenant": the tenant, also the identity-server realm
  std::string ClientID;      // "client_id": identity-server client id used at login
  std::string KeycloakURL;   // "keycloak_url": identity-server base URL used at login
  std::string AccessToken;   // "access_token": bearer token
  std::string RefreshToken;  // "refresh_token": may be empty
  TimePoint ExpiresAt{};     // "expires_at": RFC 3339 with offset, fraction when not zero

  // The form in which a credential may be logged: the tokens only as present or absent.
  logs::Value LogValue() const;

  bool operator==(const Credential&) const = default;
};

// The credentials file's path; fails when the home directory is unknown and
// ZV_CREDENTIALS_FILE is not set.
Result<std::string> credentialsPath();

// The saved credential; none (and no error) when the file does not exist.
Result<std::optional<Credential>> LoadCredential();

// Writes the credential file. A credential without an access token is refused.
Status SaveCredential(const std::string& tenant, const std::string& clientID, const std::string& keycloakURL,
                      const std::string& accessToken, const std::string& refreshToken, TimePoint expiresAt);

// Removes the credential file; a missing file is no error.
Status DeleteCredential();

}  // namespace norvanta::credentials
