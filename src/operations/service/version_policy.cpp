/*
 * Fetches the service's configuration and decides whether this version may go on.
 * GetApiConfigWithClient merges two remote values into a copy of the active configuration and
 * passes the policy to validateVersion, which applies the minimum through checkMinimalVersion and
 * then walks the deprecations. Policy entries that cannot be read are logged and do not refuse the
 * version.
 */
#include "operations/service/version_policy.hpp"

#include "platform/config/build_info.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

const Err ErrCLIVersionNotSupported = Err::New("CLI version not supported");

// The "unknown" given for an empty build version is the exact text validateVersion accepts without
// a check, so the two must stay the same.
std::string RunningVersion() {
  return config::BuildVersion.empty() ? std::string("unknown") : std::string(config::BuildVersion);
}

Result<config::Config> GetApiConfigWithClient(const Context& ctx, const api::Client& client,
                                              const config::Config& active, std::string_view version,
                                              const SystemClock& now) {
  // Works on a copy, so `active` stays as it was, and a refused version returns the error without
  // the merged values.
  config::Config copy = active;
  auto remote = NV_TRY(client.Config(ctx));
  copy.RootCAKey = remote.RootCAKey;
  copy.EPrescriptionStorage = remote.EPrescriptionStorage;
  NV_TRY(validateVersion(ctx, remote.ClientVersions, version, now));
  return copy;
}

Status validateVersion(const Context& ctx, const api::ClientVersionsConfig& policy, std::string_view version,
                       const SystemClock& now) {
  // Reads the clock once, so that all deprecation entries are judged against the same instant.
  const auto noted = now();
  if (version == "unknown") {
    logs::Warn(ctx, "Version is unknown");
    return {};
  }
  auto current = semver::ParseVersion(version);
  if (!current) {
    logs::Error(ctx, "Failed to parse current version", {{"error", current.error()}});
    return {};
  }
  NV_TRY(checkMinimalVersion(ctx, policy, kPolicyAppName, *current));
  const std::string prefix = std::string(kPolicyAppName) + "/";
  for (const auto& [key, date] : policy.Deprecated) {
    if (!key.starts_with(kPolicyAppName)) continue;
    // Cuts the program name off the key: "norvanta-cli/<1.4.0" leaves "<1.4.0" as the constraint.
    std::string text = key.starts_with(prefix) ? key.substr(prefix.size()) : key;
    auto constraint = semver::Constraints::Parse(text);
    if (!constraint) {
      logs::Error(ctx, "Failed to parse version constraint", {{"constraint", text}, {"error", constraint.error()}});
      continue;
    }
    if (!constraint->Check(*current)) continue;
    std::initializer_list<logs::Attr> attrs = {{"constraint", constraint->String()},
                                               {"current_version", current->String()},
                                               {"deprecation_date", date.Format()}};
    // Negative once the date has passed. A date exactly equal to now gives zero, which is not yet
    // refused.
    auto remaining = date.instant() - std::chrono::time_point_cast<std::chrono::nanoseconds>(noted);
    if (remaining < std::chrono::nanoseconds(0)) {
      logs::Error(ctx, "Current version is deprecated", attrs);
      return Fail(ErrCLIVersionNotSupported);
    }
    // With lead times of 7 days for errors and 30 for warnings, 3 days left logs an error, 20 a
    // warning and 40 nothing. None of these refuses the version, and the loop goes on because a
    // later entry still may.
    if (remaining < policy.LeadTimeError) {
      logs::Error(ctx, "Current version is deprecated", attrs);
    } else if (remaining < policy.LeadTimeWarning) {
      logs::Warn(ctx, "Current version is deprecated", attrs);
    }
  }
  return {};
}

Status checkMinimalVersion(const Context& ctx, const api::ClientVersionsConfig& policy, std::string_view app_name,
                           const semver::Version& version) {
  auto found = policy.Minimum.find(std::string(app_name));
  // A policy without a minimum for this name accepts the version, with a warning in the log.
  if (found == policy.Minimum.end()) {
    logs::Warn(ctx, "No minimal version found for CLI", {{"app_name", app_name}});
    return {};
  }
  auto constraint = semver::Constraints::Parse(found->second);
  if (!constraint) {
    logs::Error(ctx, "Failed to parse minimal version",
                {{"app_name", app_name}, {"version", found->second}, {"error", constraint.error()}});
    return {};
  }
  if (!constraint->Check(version)) {
    logs::Error(ctx, "Current version is below minimal version",
                {{"app_name", app_name},
                 {"current_version", version.String()},
                 {"minimal_version_constraint", constraint->String()}});
    return Fail(ErrCLIVersionNotSupported);
  }
  return {};
}

}  // namespace norvanta::operations
