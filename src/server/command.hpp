#pragma once
// The `server` command of the command tree: starts the Local API on --port/-p (default "8082")
// with the run settings, and serves until the listener fails. A listener that cannot start (a
// port in use, an invalid port) is the command's error, so the process ends with status 1.
#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::server {

inline constexpr char kDefaultPort[] = "8082";

// Gives the tree's `server` command its flags and body. Fails when the tree has no such command.
Status AddCommands(cli::Command& root, operations::RunSettings& settings);

}  // namespace norvanta::server
