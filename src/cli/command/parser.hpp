#pragma once
// Runs one command line over a command tree, in this order: find the command; parse its flags;
// for --help, --version and groups print the text and stop; run the initialisers; check the
// argument count; run the pre-run step; check required flags; run the body; run the
// finalisers (also when a step after the initialisers failed, unless a step asked to end the
// run with an ExitRequest).
//
// A failure prints "Error: <message>" and the command's usage on the error stream and is
// returned to the caller. The parser also adds the standard `help` command, the `completion`
// command with its scripts for bash, zsh, fish and PowerShell, and the hidden `__complete`
// command that those scripts query.
#include <deque>
#include <functional>
#include <iosfwd>
#include <vector>

#include "cli/command/command.hpp"
#include "platform/context/context.hpp"

namespace norvanta::cli {

class Parser {
 public:
  explicit Parser(Command& root) : root_(root) {}

  void OnInitialize(std::function<Status(const Context&)> initialiser) {
    initialisers_.push_back(std::move(initialiser));
  }
  void OnFinalize(std::function<void()> finaliser) { finalisers_.push_back(std::move(finaliser)); }

  // Runs the words after the program's name, writing help and results to `out` and the
  // parser's messages to `err`.
  Status Execute(const Context& ctx, const Args& args, std::ostream& out, std::ostream& err);

 private:
  void PrepareTree();
  Status RunCommand(const Context& ctx, Command& cmd, const Args& words);

  Command& root_;
  std::vector<std::function<Status(const Context&)>> initialisers_;
  std::vector<std::function<void()>> finalisers_;
  bool prepared_ = false;
  std::deque<bool> switches_;  // the values of the --help and --version flags the parser adds
};

// The command a command line names and the words left for it (flags and arguments).
struct Found {
  Command* command = nullptr;
  Args rest;
};
Found FindCommand(Command& root, const Args& args);

// Separates flags from arguments for `cmd` and sets the flags; pflag-style messages on failure
// ("unknown flag: --x", "flag needs an argument: --x", `invalid argument "v" for "--x" flag: ...`).
Result<Args> ParseFlags(Command& cmd, const Args& words);

// The words offered when completing `to_complete` after `before` (the words typed so far after
// the program's name), one per line, then ":<directive>" (4: offer no file names).
std::string CompletionAnswer(Command& root, const Args& before, const std::string& to_complete);

// Adds the completion command and its hidden query command to the root.
void AddCompletionCommands(Command& root);

}  // namespace norvanta::cli
