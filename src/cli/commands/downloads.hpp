#pragma once
// The commands around a user's documents and keys: download, delete-access, export claims and
// generate-keys.
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

// Gives the commands of the tree their flags and bodies.
Status AddDownloadCommands(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
