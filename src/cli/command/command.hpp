#pragma once
// The command tree of the program: each command is a static description (use line, short and
// long help, argument rule, pre-run step, body, hidden mark) with its flags and children.
//
// A command without a body is a group: running it prints its help. Persistent flags of a
// command are valid on all commands below it; local flags only on the command itself.
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command/flag.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

class Command;
using Args = std::vector<std::string>;
// A pre-run step or a body: gets the run's context, the command and its arguments.
using Step = std::function<Status(const Context& ctx, Command& cmd, const Args& args)>;
// An argument rule: checks the arguments left after the flags.
using ArgRule = std::function<Status(const Command& cmd, const Args& args)>;

// The standard argument checks. Their failures read "accepts at most %d arg(s), received %d",
// "requires at least %d arg(s), only received %d", "accepts %d arg(s), received %d", and, for
// NoArgs, `unknown command "x" for "path"`.
ArgRule AnyArgs();
ArgRule NoArgs();
ArgRule MaximumNArgs(int n);
ArgRule MinimumNArgs(int n);
ArgRule ExactArgs(int n);
// The exact count combined with the check against the command's list of valid arguments
// (ValidArgs); an empty list allows any word.
ArgRule ExactValidArgs(int n);

// Returned by a step that ends the run with a status of its own after reporting what it has to
// report itself: the parser prints nothing for it and the finalisers do not run.
struct ExitRequest {
  int status = 1;
  std::string Text() const;
};

class Command {
 public:
  std::string Use;      // the name, then the argument words shown in the usage
  std::string Short;    // one line in the parent's list of commands
  std::string Long;     // the text of the command's help
  std::string Version;  // the root only: offers --version
  ArgRule Args;         // null: any arguments (the root refuses words that name no command)
  Step PreRun;          // runs after the argument check, before the required flags are checked
  Step Run;             // null: a group, which prints its help
  bool Hidden = false;  // runs, but is left out of help and completions
  // Every word after the command's name is an argument, flags included.
  bool DisableFlagParsing = false;
  std::vector<std::string> ValidArgs;

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }

  // Adds a child and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  Command* Parent() const { return parent_; }
  Command& Root();
  // The first word of Use.
  std::string Name() const;
  // The names from the root down to this command, blank-separated.
  std::string CommandPath() const;
  // The path with the argument words, and " [flags]" when the command has flags.
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(Run); }
  // The children in order of name.
  std::vector<Command*> Commands() const;
  Command* Child(std::string_view name) const;
  // Listed in help: neither hidden nor the help command, and runnable or a group with such
  // children.
  bool IsAvailable() const;
  bool HasAvailableSubCommands() const;

  // A flag valid on this command: its own, or a persistent flag of it or of an ancestor.
  Flag* FindFlag(std::string_view name);
  Flag* FindShort(char shorthand);
  // Flags of the help's "Flags:" (own local and persistent) and "Global Flags:" sections.
  std::vector<const Flag*> LocalFlags() const;
  std::vector<const Flag*> InheritedFlags() const;

  std::string UsageString() const;
  std::string HelpString() const;

  // Where the command writes its results and messages (the root's streams).
  std::ostream& Out();
  std::ostream& Err();
  void SetStreams(std::ostream* out, std::ostream* err) {
    out_ = out;
    err_ = err;
  }

 private:
  FlagSet flags_;
  FlagSet persistent_flags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
};

}  // namespace norvanta::cli
