#pragma once
// One run of the program: builds the command tree, makes the run's trace context, runs the
// command line and turns the outcome into the exit status.
//
// Status 0 on success; 1 for a failed command (after the parser's "Error: " line and usage on
// standard error, the error itself goes to standard output: a structured Error as two-space
// JSON, anything else as its text); a step's own status when it ends the run with an
// ExitRequest; 255 when no trace context can be made.
#include <functional>
#include <iosfwd>

#include "cli/command/command.hpp"
#include "cli/environment.hpp"
#include "cli/run_settings.hpp"

namespace norvanta::cli {

inline constexpr int kNoTraceContextStatus = 255;

// What a layer above the command line adds to the built tree (the Local API gives the `server`
// command its body); a failure ends the run with status 1 before any parsing.
using TreeExtension = std::function<Status(Command& root, RunSettings& settings)>;

// Runs `args` (the words after the program's name). `out` receives results, `err` the parser's
// messages and the log records.
int Execute(const Args& args, const Environment& env, std::ostream& out, std::ostream& err,
            const TreeExtension& extend = nullptr);

// Writes a command's error as Execute prints it on standard output (with a line break).
void PrintCommandError(const Err& error, std::ostream& out);

}  // namespace norvanta::cli
