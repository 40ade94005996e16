#pragma once
// The commands that read one document and ask the service about it or look into it: verify,
// revoke, info, hash and has-pades-signatures.
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

// Gives the commands of the tree their flags and bodies.
Status AddInspectionCommands(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
