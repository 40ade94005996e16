#pragma once
// The command line's side of the run settings (operations/service/run_settings.hpp): the global
// flags that write them.
#include "operations/service/run_settings.hpp"

namespace norvanta::cli {

class Command;

using operations::RunSettings;

// Registers the global flags as persistent flags of the root, bound to `settings`.
void AddGlobalFlags(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
