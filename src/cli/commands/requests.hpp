#pragma once
// The signature-request commands: `request` and its subcommands create a request for one or
// more documents and administer existing ones (cancel, cancel all, confirm a decline, edit a
// signer, add a file, list, remind, download the evidence).
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

// Adds the flags and bodies of `request` and every command below it.
Status AddRequestCommands(Command& root, RunSettings& settings);

}  // namespace norvanta::cli
