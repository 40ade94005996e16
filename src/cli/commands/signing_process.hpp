#pragma once
// The signing-process commands: `signing-process create`, `list`, `get` and `cancel`, each one
// call of the service API client.
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

Status AddSigningProcessCommands(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
