#include "platform/credentials/credential.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "platform/api/time_point.hpp"
#include "platform/json/body.hpp"
#include "platform/json/encode.hpp"
#include "platform/json/record.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/util/replaced_file.hpp"

namespace norvanta::credentials {

namespace {

namespace fs = std::filesystem;

Err PathError(std::string_view op, const std::string& path, int err) {
  return Err::New(fmt::format("{} {}: {}", op, path, std::strerror(err)));
}

Status CheckPath(const std::string& path) {
  if (path.empty()) return Fail("credentials file path is empty");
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

Result<std::string> credentialsPath(std::string_view file_setting, std::string_view home) {
  if (!file_setting.empty()) return std::string(file_setting);
  if (home.empty()) return Fail("$HOME is not defined");
  return (fs::path(home) / ".norvanta" / "credentials.json").string();
}

Result<std::optional<Credential>> LoadCredential(const std::string& path) {
  NV_TRY(CheckPath(path));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Credential>();
    return Fail(PathError("open", path, errno));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(PathError("read", path, e));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto c = NV_TRY(DecodeCredential(text));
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
  fs::path dir = fs::path(path).parent_path();
  NV_TRY(MakeDirs(dir));
  auto body = NV_TRY(EncodeCredential(credential));
  // Owner only whatever the umask or an older file's bits, and the new name synced too.
  util::ReplacementMode mode;
  mode.exactly = 0600;
  mode.sync_folder = true;
  auto file = NV_TRY(util::ReplacedFile::Open(path, mode));
  NV_TRY(file.Write(body));
  return file.Commit();
}

Status DeleteCredential(const std::string& path) {
  NV_TRY(CheckPath(path));
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(PathError("remove", path, errno));
  return {};
}

}  // namespace norvanta::credentials
