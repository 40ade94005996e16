#pragma once
// The program's command tree: the root command and every command path below it, each with its
// use line, help texts, argument rule, pre-run step and hidden mark. Each command module gives its
// commands their bodies; a command left without one stops the start-up (CheckCommandBodies).
#include <memory>
#include <string_view>

#include "cli/command/command.hpp"
#include "cli/environment.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

// The root command: named after the edition ("norvanta" when the build set none), with the
// build version and the global flags bound to `settings`.
std::unique_ptr<Command> NewRootCommand(RunSettings& settings);

// Attaches the command tree below the root. The prescription group is attached only when
// ENABLE_EPRESCRIPTION parses as true; a value that does not parse is the error
// "Parsing ENABLE_EPRESCRIPTION .env variable: ...".
Status AddCommands(Command& root, RunSettings& settings, const Environment& env);

// Fails naming the first command below `root` that has neither a body nor subcommands.
Status CheckCommandBodies(const Command& root);

// The command at a blank-separated path below the root ("request edit add-file"), or null.
Command* FindPath(Command& root, std::string_view path);

}  // namespace norvanta::cli
