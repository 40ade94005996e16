#pragma once
// The service's configuration, fetched before most commands and before each Local API request,
// and its client-version policy, which can refuse to run this version ("CLI version not
// supported") or warn that it is about to be refused.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "operations/service/semver.hpp"
#include "platform/api/client.hpp"
#include "platform/config/config.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations {

// The one error of a refused version; compare with errors::Is.
extern const Err ErrCLIVersionNotSupported;

// The name under which the policy lists this program, whatever the edition.
inline constexpr std::string_view kPolicyAppName = "norvanta-cli";

// The version this program checks: the build version, or "unknown".
std::string RunningVersion();

// The time now (the system clock; tests give their own).
using SystemClock = std::function<std::chrono::system_clock::time_point()>;

// `active` with the service's root key and prescription storage, after the policy accepted
// `version`. A failed fetch gives the client's error unchanged.
Result<config::Config> GetApiConfigWithClient(const Context& ctx, const api::Client& client,
                                              const config::Config& active, std::string_view version,
                                              const SystemClock& now = std::chrono::system_clock::now);

// Applies the policy to a version text: "unknown" and unparsable versions are accepted (and
// logged); a version below the minimum or deprecated before now is refused; a deprecation
// inside the error or warning lead time is logged at that level.
Status validateVersion(const Context& ctx, const api::ClientVersionsConfig& policy, std::string_view version,
                       const SystemClock& now = std::chrono::system_clock::now);

// Refuses a version that does not satisfy the policy's minimum for `app_name`.
Status checkMinimalVersion(const Context& ctx, const api::ClientVersionsConfig& policy, std::string_view app_name,
                           const semver::Version& version);

}  // namespace norvanta::operations
