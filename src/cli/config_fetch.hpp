#pragma once
// The command line's pre-run step: the service's configuration and its version policy.
#include "cli/run_settings.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

// Fetches the service's configuration with a client built from the run settings (sending
// AuthHeader unchanged), applies the policy (operations/service/version_policy.hpp) and then
// stores the service's root key and prescription storage in ActiveConfig; on any failure
// nothing changes.
Status FetchConfig(const Context& ctx, RunSettings& settings);

}  // namespace norvanta::cli
