#pragma once
// The account and status commands: `user`, `health`, `ping`, `qes` with `qes check`, `identity
// create` and `identity status`, and the organisation's signing-process reminder (`org
// get-process-reminder`, `org set-process-reminder`).
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

// Adds the flags and bodies of these commands; `qes check` gets its long help here.
Status AddAccountCommands(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
