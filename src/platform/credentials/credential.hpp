#pragma once
// The saved login: one Credential kept as JSON in the credentials file, so that a person logs
// in once on a workstation and later runs reuse the login.
//
// The caller names the file (credentialsPath gives the usual choice); an empty path fails every
// file operation rather than standing for some file. The file holds the credential as JSON
// indented by two spaces, without a trailing line break. Saving writes the file (mode 0600)
// beside the target and puts it in place of the target only once complete
// (util::ReplacedFile), so a crash never leaves a half-written login or a stray file and an
// older file's looser mode is not kept; missing directories are created with mode 0700.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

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
  // "api_url": the service API base the login was made for, so that its token is only sent
  // there; left out when empty (files written before it was recorded lack it).
  std::string ApiURL;

  // The form in which a credential may be logged: the tokens only as present or absent.
  logs::Value LogValue() const;

  bool operator==(const Credential&) const = default;
};

// The credentials file's path: `file_setting` (the file the user chose, ZV_CREDENTIALS_FILE of
// the command line) when it is not empty, else "credentials.json" in ".norvanta" under `home`.
// Fails when both are empty. The caller reads its environment; this reads none.
Result<std::string> credentialsPath(std::string_view file_setting, std::string_view home);

// The credentials file's text read as a credential, and a credential as that text.
Result<Credential> DecodeCredential(std::string_view text);
Result<std::string> EncodeCredential(const Credential& credential);

// The credential saved at `path`; none (and no error) when the file does not exist.
Result<std::optional<Credential>> LoadCredential(const std::string& path);

// Writes the credential file at `path`. A credential without an access token is refused.
Status SaveCredential(const std::string& path, const std::string& tenant, const std::string& client_id,
                      const std::string& keycloak_url, const std::string& access_token,
                      const std::string& refresh_token, TimePoint expires_at);

// The same for a whole credential; "api_url" is written when the credential has one.
Status SaveCredential(const std::string& path, const Credential& credential);

// Removes the credential file at `path`; a missing file is no error.
Status DeleteCredential(const std::string& path);

}  // namespace norvanta::credentials
