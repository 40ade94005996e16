/*
 * Completes the parsed flags into usable run settings and sets up logging. initConfig fills gaps
 * from the environment, loads the configuration of the chosen environment, applies overrides and
 * picks the authentication, falling back to a saved login through applyStoredCredentials.
 * initLogger has to run after it, because remote logging takes its API address and user agent from
 * the settings initConfig writes. Both report failure through their status, whereas trouble with a
 * saved login is only logged and leaves the run without that login.
 */
#include "cli/startup.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/command/command.hpp"
#include "platform/credentials/credential.hpp"
#include "platform/credentials/device_login.hpp"
#include "platform/log_shipping/remote_logger.hpp"
#include "platform/logs/context_printing_handler.hpp"
#include "platform/logs/fanout_handler.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/logs/text_handler.hpp"
#include "platform/logs/trace_keys.hpp"
#include "platform/process/quick_exit_task.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::cli {

namespace {

// Shrinks a view from both ends before copying. The casts matter because std::isspace is undefined
// for negative char values; text of blanks only gives an empty string.
std::string Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Whether a saved login may be used for this run: its token goes only to the identity server
// and the API it was issued for.
bool IssuedForThisRun(const Context& ctx, const credentials::Credential& c, const RunSettings& s) {
  switch (credentials::FitOf(c, s.ActiveConfig.KeycloakURL, s.ActiveConfig.ApiURL)) {
    case credentials::LoginFit::kFits:
      return true;
    case credentials::LoginFit::kOtherIdentityServer:
      logs::Warn(ctx, "Saved credentials were issued by another identity server; not using them",
                 {{"credential_server", c.KeycloakURL}, {"server", s.ActiveConfig.KeycloakURL}});
      return false;
    case credentials::LoginFit::kOtherApi:
      logs::Warn(ctx, "Saved credentials were issued for another API; not using them",
                 {{"credential_api", c.ApiURL}, {"api", s.ActiveConfig.ApiURL}});
      return false;
  }
  // Reached only for a value outside the listed cases; such a login is not used.
  return false;
}

}  // namespace

// An empty result means that no path could be determined, and applyStoredCredentials then does
// nothing.
std::string CredentialsFile(const Environment& env) {
  auto path = credentials::credentialsPath(env.Get("ZV_CREDENTIALS_FILE"), env.Get("HOME"));
  return path ? *path : std::string();
}

// The order carries meaning: environment fallbacks come before the configuration is chosen, and
// overrides come before the saved login is looked at, since that login is compared with the final
// API address.
Status initConfig(const Context& ctx, RunSettings& s, const Environment& env, std::ostream& err,
                  const SystemClock& now) {
  const std::pair<std::string*, std::string_view> fallbacks[] = {
      {&s.Env, "ZV_ENV"},
      {&s.Api, "ZV_API"},
      {&s.JevApi, "ZV_JEVAPI"},
      {&s.DAURL, "ZV_DA"},
      {&s.ShortenerURL, "ZV_SHORTENER"},
      {&s.Token, "ZV_TOKEN"},
      {&s.APIKey, "ZV_APIKEY"},
      {&s.AuthParams, "ZV_AUTH_PARAMS"},
      {&s.Tenant, "ZV_TENANT"},
      {&s.Issuer, "ZV_ISSUER"},
      {&s.ClientID, "ZV_CLIENTID"},
      {&s.ClientSecret, "ZV_CLIENTSECRET"},
  };
  // A variable is used only when its flag's value is empty; a variable set to "" counts as unset.
  for (const auto& [value, name] : fallbacks) {
    if (value->empty()) *value = env.Get(name);
  }
  if (s.Env.empty()) s.Env = "prod";

  auto config = config::GetConfig(s.Env);
  if (!config) {
    err << "Error loading config: " << config.error().Text() << "\n";
    err.flush();
    // The message is already on `err`, so an ExitRequest is returned: Execute takes its status 1
    // and does not print the error again.
    return Fail(ExitRequest{1});
  }
  s.ActiveConfig = std::move(*config);
  // An API override moves the storage address along with it: an Api of "X" gives the StorageURL
  // "X/storage".
  if (!s.Api.empty()) {
    s.ActiveConfig.ApiURL = s.Api;
    s.ActiveConfig.StorageURL = s.Api + "/storage";
  }
  if (!s.JevApi.empty()) s.ActiveConfig.JEVApiURL = s.JevApi;
  s.ActiveConfig.ForceDABaseURL = s.DAURL;
  s.ActiveConfig.ForceShortenerURL = s.ShortenerURL;

  // Precedence is API key, then token, then saved login. The key is sent as it stands, the token
  // behind "Bearer ". Given --auth-params also keeps the saved login out.
  s.AuthHeader = s.APIKey;
  if (s.AuthHeader.empty() && !s.Token.empty()) s.AuthHeader = "Bearer " + s.Token;
  if (s.AuthHeader.empty() && s.AuthParams.empty()) applyStoredCredentials(ctx, s, env, now);

  s.ForwardClientIP = !env.Get("KUBERNETES_SERVICE_HOST").empty() || env.Get("ZV_ENABLE_IP_FORWARDING") == "true";
  s.RealIPHeader = env.Get("ZV_REAL_IP_HEADER");
  s.TrustedProxies.clear();
  // Splits at commas: "a,b" gives "a" up to index 1, then "b" from index 2, where no further comma
  // ends the loop. The test for an empty variable keeps the list empty; the loop alone would add
  // one empty entry.
  if (std::string proxies = env.Get("ZV_TRUSTED_PROXIES"); !proxies.empty()) {
    size_t start = 0;
    for (;;) {
      size_t comma = proxies.find(',', start);
      s.TrustedProxies.push_back(proxies.substr(start, comma == std::string::npos ? comma : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  s.UserAgent = config::GetUserAgent(env.Get("ZV_USER_AGENT"));
  return {};
}

// Writes to `s` only in its last three statements, so each early return leaves the settings
// unauthenticated but otherwise unchanged.
void applyStoredCredentials(const Context& ctx, RunSettings& s, const Environment& env, const SystemClock& now) {
  std::string path = CredentialsFile(env);
  if (path.empty()) return;
  auto loaded = credentials::LoadCredential(path);
  if (!loaded) {
    logs::Warn(ctx, "Saved credentials could not be read", {{"error", loaded.error()}});
    return;
  }
  // Having no saved login is an ordinary case and is not logged.
  if (!loaded->has_value()) return;
  credentials::Credential c = **loaded;
  if (!IssuedForThisRun(ctx, c, s)) return;
  // Only a warning: the saved login is still used, and the requested tenant stays in `s`.
  if (!s.Tenant.empty() && s.Tenant != c.Tenant) {
    logs::Warn(ctx, "Using saved credentials for a different tenant",
               {{"requested_tenant", s.Tenant}, {"credential_tenant", c.Tenant}});
  }
  // A token counts as expired from the very instant of ExpiresAt.
  bool usable = now() < c.ExpiresAt;
  if (!usable && !c.RefreshToken.empty()) {
    // Renewed under the login's lock: a run that waited for another's refresh finds its token in
    // the file, and a logout meanwhile leaves no login.
    auto renewal = credentials::RenewCredential(Context(), path, std::chrono::nanoseconds(0), now);
    if (!renewal) {
      logs::Warn(ctx, "Saved token expired and refresh failed; run 'norvanta login' to re-authenticate",
                 {{"error", renewal.error()}});
      return;
    }
    // The new token still serves this run; only the file lacks it.
    if (renewal->unsaved) {
      logs::Warn(ctx, "Refreshed token could not be saved; will re-refresh on next invocation",
                 {{"error", renewal->unsaved}});
    }
    if (!renewal->login) return;
    c = *renewal->login;
    // The file may hold another login by now.
    if (!renewal->refreshed && !IssuedForThisRun(ctx, c, s)) return;
    // A token refreshed just now is taken without comparing its expiry; one that was found in the
    // file must still be valid by the clock.
    usable = renewal->refreshed || now() < c.ExpiresAt;
  }
  if (!usable) {
    logs::Debug(ctx,
                "Saved credentials expired and no refresh token available; run 'norvanta login' to re-authenticate",
                {{"tenant", c.Tenant}});
    return;
  }
  s.AuthHeader = "Bearer " + c.AccessToken;
  s.SavedLogin = {path, c.Tenant, c.ExpiresAt};
  if (s.Tenant.empty()) s.Tenant = c.Tenant;
}

// Ignores case and surrounding blanks, so " warn " gives Warn. Unset or blank means Error without
// a message; an unknown word also means Error but is reported, in the spelling it was given, which
// is why `value` is kept beside `upper`.
logs::Level parseLogLevel(const Environment& env, std::ostream& err) {
  std::string value = Trim(env.Get("LOG_LEVEL"));
  if (value.empty()) return logs::Level::Error;
  std::string upper = value;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  if (upper == "DEBUG") return logs::Level::Debug;
  if (upper == "INFO") return logs::Level::Info;
  if (upper == "WARN" || upper == "WARNING") return logs::Level::Warn;
  if (upper == "ERROR") return logs::Level::Error;
  err << "WARNING: Unknown LOG_LEVEL " << logs::Quote(value)
      << ". Expected one of DEBUG, INFO, WARN, WARNING, ERROR. Defaulting to ERROR.\n";
  return logs::Level::Error;
}

Result<std::function<void()>> initLogger(const RunSettings& s, const Environment& env, std::ostream& log_out,
                                         std::ostream& err) {
  // Each -v lowers the number by 4: one gives 4, two give 0, three give -4. The cap of 1000 keeps
  // the multiplication from overflowing. With -v present LOG_LEVEL is not read, so a bad value
  // there brings no warning.
  logs::Level level = s.Verbosity >= 1 ? logs::LevelOf(8 - 4 * std::min(s.Verbosity, 1000)) : parseLogLevel(env, err);
  logs::HandlerPtr console = logs::NewContextPrintingHandler(
      logs::NewTextHandler(log_out, logs::HandlerOptions{level, nullptr}), {logs::kSpanIDLogKey, logs::kTraceIDLogKey});
  // Stays empty without remote logging; the caller tests it before registering it as a finalizer.
  std::function<void()> flush;
  logs::HandlerPtr handler = console;
  if (s.RemoteLogging) {
    logs::RemoteLoggerOptions options;
    options.BatchSize = s.RemoteLoggingBatchSize;
    options.ForceFlushInterval = s.RemoteLoggingFlushInterval;
    options.RequestTimeout = s.Timeout;
    options.AuthHeader = s.RemoteLoggingAuthHeader;
    options.APIUrl = s.ActiveConfig.ApiURL;
    options.UserAgent = s.UserAgent;
    auto remote = logs::CreateRemoteLogger(level, options);
    if (!remote) return Fail(Err::Wrap("remote logging", remote.error()));
    // Records go to the console as well as to the remote handler.
    handler = logs::NewFanoutHandler({console, remote->handler});
    flush = remote->flush_on_exit;
    // A run that ends at once (a server whose stop left work running) still ships its last
    // records.
    process::SetQuickExitTask(flush);
  }
  // Installed last, so a failed remote setup leaves the previous default logger in place.
  logs::SetDefault(logs::Logger(handler));
  return flush;
}

}  // namespace norvanta::cli
