#pragma once
// The saved login: one Credential kept as JSON in the credentials file, so that a person logs
// in once on a workstation and later runs reuse the login.
//
// The caller names the file (credentialsPath gives the usual choice); an empty path fails every
// file operation rather than standing for some file. The file holds the credential as JSON
// indented by two spaces, without a trailing line break. Saving writes the file (mode 0600)
// beside the target and puts it in place of the target only once complete
// (files::ReplacedFile), so a crash never leaves a half-written login or a stray file and an
// older file's mode, looser or read-only, is not kept; missing directories are created with mode
// 0700. A path that names something other than a regular file (a device, a pipe, a folder), or a
// file larger than kMaxCredentialBytes, is refused by every file operation.
//
// Several runs may share the file: saving, removing and renewing hold the login's lock
// (login_lock.hpp), so that they follow one another; reading needs none, since the file is only
// ever replaced whole.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/logs/attr.hpp"
#include "platform/result/result.hpp"

namespace norvanta::credentials {

using TimePoint = std::chrono::system_clock::time_point;
using Now = std::function<TimePoint()>;

// A saved login is a few kilobytes; a larger file is none.
inline constexpr std::size_t kMaxCredentialBytes = std::size_t{1} << 20;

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

// Where a login may be used: only with the identity server it was issued by and, when it records
// one, the API it was made for (origins compared).
enum class LoginFit { kFits, kOtherIdentityServer, kOtherApi };
LoginFit FitOf(const Credential& credential, std::string_view keycloak_url, std::string_view api_url);

// The credentials file's path: `file_setting` (the file the user chose, ZV_CREDENTIALS_FILE of
// the command line) when it is not empty, else "credentials.json" in ".norvanta" under `home`.
// Fails when both are empty. The caller reads its environment; this reads none.
Result<std::string> credentialsPath(std::string_view file_setting, std::string_view home);

// The credentials file's text read as a credential, and a credential as that text.
Result<Credential> DecodeCredential(std::string_view text);
Result<std::string> EncodeCredential(const Credential& credential);

// The credential saved at `path`; none (and no error) when the file does not exist. Errors:
// "credentials file <path> is not a regular file", "credentials file <path> is larger than
// 1 MiB", the system's errors with the path, decoding errors.
Result<std::optional<Credential>> LoadCredential(const std::string& path);

// Saving, removing and renewing work only where `path` names a regular file or nothing: anything
// else there ("credentials file <path> is not a regular file") is refused before the login's lock
// is taken, and again once it is held, so that no lock file is made beside it and nothing is
// written or removed.

// Writes the credential file at `path`, under the login's lock. A credential without an access
// token is refused.
Status SaveCredential(const std::string& path, const std::string& tenant, const std::string& client_id,
                      const std::string& keycloak_url, const std::string& access_token,
                      const std::string& refresh_token, TimePoint expires_at);

// The same for a whole credential; "api_url" is written when the credential has one.
Status SaveCredential(const std::string& path, const Credential& credential);

// Removes the credential file at `path`, under the login's lock; a missing file is no error.
Status DeleteCredential(const std::string& path);

// The outcome of RenewCredential.
struct Renewal {
  // What the file holds now, renewed when this run refreshed it; none when it holds no login (a
  // logout came first).
  std::optional<Credential> login;
  bool refreshed = false;  // whether this run refreshed the login
  Err unsaved;             // why a refreshed login could not be saved; the run may still use it
};

// Renews the saved login at `path` under the login's lock. The file is read again, since the run
// that held the lock before may have renewed the login or removed it: a login whose token is
// valid for at least `margin` after now, or one without a refresh token, is given as it is.
// Otherwise its refresh token is spent at the identity server it was issued by (RefreshAccessToken
// with its URL, tenant and client id); the login takes the new access token, the new refresh token
// when the answer has one, and an expiry `expires_in` seconds from now. It is saved only when the
// file still holds the login that was refreshed, so a removed file stays removed. Errors: those of
// reading the file, of the lock and of the refresh.
Result<Renewal> RenewCredential(const Context& ctx, const std::string& path, std::chrono::nanoseconds margin,
                                const Now& now);

}  // namespace norvanta::credentials
