#include "platform/credentials/credential.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "platform/api/time_point.hpp"
#include "platform/credentials/device_login.hpp"
#include "platform/credentials/login_lock.hpp"
#include "platform/files/descriptor_path.hpp"
#include "platform/files/replaced_file.hpp"
#include "platform/json/body.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/urls/request_url.hpp"

namespace norvanta::credentials {

namespace {

namespace fs = std::filesystem;

Err PathError(std::string_view op, const std::string& path, int err) {
  return Err::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

Status CheckPath(const std::string& path) {
  if (path.empty()) return Fail("credentials file path is empty");
  // A path of one of the process's own descriptors may name only one the run was given.
  if (auto named = files::DescriptorNamedBy(path); !named) return Fail(named.error());
  return {};
}

// Creates `dir` and every missing parent with mode 0700; existing directories are left as
// they are.
Status MakeDirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::vector<fs::path> missing;
  fs::path p = dir;
  for (;;) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Fail(PathError("mkdir", p.string(), ENOTDIR));
      break;
    }
    if (errno != ENOENT) return Fail(PathError("mkdir", p.string(), errno));
    missing.push_back(p);
    fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;  // made meanwhile by a concurrent run
      return Fail(PathError("mkdir", it->string(), errno));
    }
    // The mode must not depend on the process's umask.
    if (::chmod(it->c_str(), 0700) != 0) return Fail(PathError("chmod", it->string(), errno));
  }
  return {};
}

std::string FormatExpiry(TimePoint t) { return logs::FormatTime(t, -1); }

Err NotRegular(const std::string& path) {
  return Err::New(fmt::format("credentials file {} is not a regular file", path));
}

Err TooLarge(const std::string& path) {
  return Err::New(fmt::format("credentials file {} is larger than 1 MiB", path));
}

// Fails when `path` names something other than a regular file; no file is no error.
Status RegularOrAbsent(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return Fail(PathError("stat", path, errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular(path));
  return {};
}

// The login's lock, taken only where `path` names a regular file or nothing, and held only while it
// still does: a device, a pipe or a folder there is refused, with no lock file made beside it and
// nothing removed or written.
Result<LoginLock> LockRegularOrAbsent(const std::string& path) {
  NV_TRY(RegularOrAbsent(path));
  auto lock = NV_TRY(LoginLock::Take(path));
  NV_TRY(RegularOrAbsent(path));
  return lock;
}

// Reads the whole file at `path`, a regular file of at most kMaxCredentialBytes; none when there
// is no file. Opened without waiting, so that a pipe named by the path is refused rather than
// waited on.
Result<std::optional<std::string>> ReadCredentialFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return Fail(PathError("open", path, errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return Fail(PathError("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return Fail(NotRegular(path));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxCredentialBytes) return Fail(TooLarge(path));
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (text.size() > kMaxCredentialBytes) return Fail(TooLarge(path));
  }
  return std::optional<std::string>(std::move(text));
}

// Writes the file; the caller holds the login's lock.
Status WriteCredential(const std::string& path, const Credential& credential) {
  auto body = NV_TRY(EncodeCredential(credential));
  // Owner only whatever the umask or the older file's bits, and the new name synced too. The
  // older file is replaced even when its mode forbids writing it: it is the program's own.
  files::ReplacementMode mode;
  mode.exactly = 0600;
  mode.sync_folder = true;
  mode.whatever_mode = true;
  auto file = NV_TRY(files::ReplacedFile::Open(path, mode));
  NV_TRY(file.Write(body));
  return file.Commit();
}

}  // namespace

Result<Credential> DecodeCredential(std::string_view text) {
  return json::DecodeObject<Credential>(text, "Credential", [](const json::Json& v, Credential& c) {
    json::FieldReader r(v, "Credential");
    r.Text("tenant", c.Tenant);
    r.Text("client_id", c.ClientID);
    r.Text("keycloak_url", c.KeycloakURL);
    r.Text("access_token", c.AccessToken);
    r.Text("refresh_token", c.RefreshToken);
    r.Text("api_url", c.ApiURL);
    api::TimePoint expires{};
    r.Parsed("expires_at", expires, json::kTimeWanted, api::ParseTime);
    c.ExpiresAt = TimePoint(std::chrono::duration_cast<TimePoint::duration>(expires.time_since_epoch()));
    return r.Done();
  });
}

Result<std::string> EncodeCredential(const Credential& credential) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["tenant"] = credential.Tenant;
  doc["client_id"] = credential.ClientID;
  doc["keycloak_url"] = credential.KeycloakURL;
  doc["access_token"] = credential.AccessToken;
  doc["refresh_token"] = credential.RefreshToken;
  doc["expires_at"] = FormatExpiry(credential.ExpiresAt);
  if (!credential.ApiURL.empty()) doc["api_url"] = credential.ApiURL;
  return json::Encode(doc, json::EncodeOptions{.escape_html = true, .indent = 2});
}

logs::Value Credential::LogValue() const {
  return logs::Value::Group({
      logs::String("tenant", Tenant),
      logs::String("client_id", ClientID),
      logs::String("keycloak_url", KeycloakURL),
      logs::String("api_url", ApiURL),
      logs::Bool("access_token", !AccessToken.empty()),
      logs::Bool("refresh_token", !RefreshToken.empty()),
      logs::Attr("expires_at", logs::Value::Time(ExpiresAt)),
  });
}

LoginFit FitOf(const Credential& credential, std::string_view keycloak_url, std::string_view api_url) {
  if (!urls::SameOrigin(credential.KeycloakURL, keycloak_url)) return LoginFit::kOtherIdentityServer;
  if (!credential.ApiURL.empty() && !urls::SameOrigin(credential.ApiURL, api_url)) return LoginFit::kOtherApi;
  return LoginFit::kFits;
}

Result<std::string> credentialsPath(std::string_view file_setting, std::string_view home) {
  if (!file_setting.empty()) return std::string(file_setting);
  if (home.empty()) return Fail("$HOME is not defined");
  return (fs::path(home) / ".norvanta" / "credentials.json").string();
}

Result<std::optional<Credential>> LoadCredential(const std::string& path) {
  NV_TRY(CheckPath(path));
  auto text = NV_TRY(ReadCredentialFile(path));
  if (!text) return std::optional<Credential>();
  auto c = NV_TRY(DecodeCredential(*text));
  return std::optional<Credential>(std::move(c));
}

Status SaveCredential(const std::string& path, const std::string& tenant, const std::string& client_id,
                      const std::string& keycloak_url, const std::string& access_token,
                      const std::string& refresh_token, TimePoint expires_at) {
  Credential c;
  c.Tenant = tenant;
  c.ClientID = client_id;
  c.KeycloakURL = keycloak_url;
  c.AccessToken = access_token;
  c.RefreshToken = refresh_token;
  c.ExpiresAt = expires_at;
  return SaveCredential(path, c);
}

Status SaveCredential(const std::string& path, const Credential& credential) {
  // A login without a token would become an empty bearer on every later run.
  if (credential.AccessToken.empty()) return Fail("refusing to save a credential without an access token");
  NV_TRY(CheckPath(path));
  NV_TRY(RegularOrAbsent(path));
  NV_TRY(MakeDirs(fs::path(path).parent_path()));
  auto lock = NV_TRY(LockRegularOrAbsent(path));
  return WriteCredential(path, credential);
}

Status DeleteCredential(const std::string& path) {
  NV_TRY(CheckPath(path));
  auto lock = NV_TRY(LockRegularOrAbsent(path));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", path, errno));
  return {};
}

Result<Renewal> RenewCredential(const Context& ctx, const std::string& path, std::chrono::nanoseconds margin,
                                const Now& now) {
  NV_TRY(CheckPath(path));
  auto lock = NV_TRY(LockRegularOrAbsent(path));
  Renewal renewal;
  renewal.login = NV_TRY(LoadCredential(path));
  if (!renewal.login) return renewal;
  const Credential held = *renewal.login;
  const TimePoint current = now();
  // Saturating: a margin beyond any expiry asks for a refresh, never for an overflow.
  const bool fresh = held.ExpiresAt > current && held.ExpiresAt - current > margin;
  if (fresh || held.RefreshToken.empty()) return renewal;

  auto token = NV_TRY(RefreshAccessToken(ctx, held.KeycloakURL, held.Tenant, held.ClientID, held.RefreshToken));
  Credential renewed = held;
  renewed.AccessToken = token.AccessToken;
  if (!token.RefreshToken.empty()) renewed.RefreshToken = token.RefreshToken;
  renewed.ExpiresAt = now() + std::chrono::seconds(token.ExpiresIn);
  renewal.login = renewed;
  renewal.refreshed = true;
  // Another program than this one may have changed the file without the lock: a login that is
  // no longer there is not written back.
  auto still = LoadCredential(path);
  if (!still) {
    renewal.unsaved = still.error();
  } else if (*still != std::optional<Credential>(held)) {
    renewal.unsaved = Err::New("the saved login changed while it was refreshed");
  } else if (auto saved = WriteCredential(path, renewed); !saved) {
    renewal.unsaved = saved.error();
  }
  return renewal;
}

}  // namespace norvanta::credentials
