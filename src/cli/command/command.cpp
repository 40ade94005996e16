/*
 * Keeps the tree of commands and derives argument checks, flag look-up and help text from it. A
 * command owns its children, and each child points back to its parent; Root, CommandPath, FindFlag
 * and InheritedFlags all work by walking those links upwards. The argument rules are closures that
 * get the command when they run, so their messages use its path at that time. HelpString puts the
 * description before UsageString, which assembles its sections from the command, its available
 * children and its visible flags.
 */
#include "cli/command/command.hpp"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "platform/logs/text_format.hpp"

namespace norvanta::cli {

ArgRule AnyArgs() {
  return [](const Command&, const Args&) -> Status { return {}; };
}

ArgRule NoArgs() {
  return [](const Command& cmd, const Args& args) -> Status {
    // Only the first surplus word is named in the failure.
    if (args.empty()) return {};
    return Fail(fmt::format("unknown command {} for {}", logs::Quote(args[0]), logs::Quote(cmd.CommandPath())));
  };
}

ArgRule MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) <= n) return {};
    return Fail(fmt::format("accepts at most {} arg(s), received {}", n, args.size()));
  };
}

ArgRule MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) >= n) return {};
    return Fail(fmt::format("requires at least {} arg(s), only received {}", n, args.size()));
  };
}

ArgRule ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Status {
    if (static_cast<int>(args.size()) == n) return {};
    return Fail(fmt::format("accepts {} arg(s), received {}", n, args.size()));
  };
}

ArgRule ExactValidArgs(int n) {
  // The count is checked first, so a wrong number of words is reported before a wrong word is. The
  // closure holds its own copy of the count rule.
  return [exact = ExactArgs(n)](const Command& cmd, const Args& args) -> Status {
    NV_TRY(exact(cmd, args));
    if (cmd.ValidArgs.empty()) return {};
    for (const auto& arg : args) {
      if (std::find(cmd.ValidArgs.begin(), cmd.ValidArgs.end(), arg) == cmd.ValidArgs.end()) {
        return Fail(fmt::format("invalid argument {} for {}", logs::Quote(arg), logs::Quote(cmd.CommandPath())));
      }
    }
    return {};
  };
}

std::string ExitRequest::Text() const { return fmt::format("exit status {}", status); }

Command& Command::AddCommand(std::unique_ptr<Command> child) {
  // The back pointer stays good because a command can be neither copied nor moved. The children
  // sit behind unique pointers, so the returned reference also survives later growth of the
  // vector.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

// "__complete [command-line]" gives "__complete". Without a blank, find returns npos and the whole
// of Use is the name.
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const {
  if (!parent_) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + Use : Use;
  bool has_flags = !LocalFlags().empty() || !InheritedFlags().empty();
  // A Use that already places "[flags]" itself does not get it a second time.
  if (has_flags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (const auto& c : children_) out.push_back(c.get());
  // Sorts only the returned pointers; children_ keeps the order in which commands were added, and
  // still owns them.
  std::sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::Child(std::string_view name) const {
  for (const auto& c : children_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

bool Command::IsAvailable() const {
  if (Hidden) return false;
  // "help" below the root counts as unavailable, so a group is not listed merely for having it.
  // UsageString and the completion let it back in by name.
  if (parent_ && Name() == "help") return false;
  return Runnable() || HasAvailableSubCommands();
}

// Recurses through IsAvailable, so a group whose children are all hidden is itself unavailable.
bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](const auto& c) { return c->IsAvailable(); });
}

// The command's own local flags win, then the persistent flags of the nearest command upwards.
// Local flags of an ancestor are not searched. Hidden flags are not filtered out here, unlike in
// the two lists for the help.
Flag* Command::FindFlag(std::string_view name) {
  if (Flag* f = flags_.Lookup(name)) return f;
  for (Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

Flag* Command::FindShort(char shorthand) {
  if (Flag* f = flags_.LookupShort(shorthand)) return f;
  for (Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.LookupShort(shorthand)) return f;
  }
  return nullptr;
}

std::vector<const Flag*> Command::LocalFlags() const {
  std::vector<const Flag*> out;
  for (const auto& f : flags_.flags()) {
    if (!f.hidden) out.push_back(&f);
  }
  for (const auto& f : persistent_flags_.flags()) {
    if (!f.hidden) out.push_back(&f);
  }
  return out;
}

std::vector<const Flag*> Command::InheritedFlags() const {
  std::vector<const Flag*> out;
  // Starts at the parent because the command's own persistent flags already belong to LocalFlags.
  for (const Command* c = parent_; c; c = c->parent_) {
    for (const auto& f : c->persistent_flags_.flags()) {
      if (!f.hidden) out.push_back(&f);
    }
  }
  return out;
}

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string Command::UsageString() const {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool has_children = HasAvailableSubCommands();
  if (has_children) out += "\n  " + CommandPath() + " [command]";
  if (has_children) {
    out += "\n\nAvailable Commands:";
    size_t pad = 11;
    // The width covers all children, hidden ones too, so the unsigned pad - name.size() below
    // cannot wrap. At the minimum of 11, "help" gets 7 blanks plus the separating one.
    for (const Command* c : Commands()) pad = std::max(pad, c->Name().size());
    for (const Command* c : Commands()) {
      if (!c->IsAvailable() && c->Name() != "help") continue;
      std::string name = c->Name();
      out += "\n  " + name + std::string(pad - name.size(), ' ') + " " + c->Short;
    }
  }
  // Each section brings its own leading blank line, so trailing newlines of the flag text are
  // trimmed to keep the spacing even.
  if (auto local = LocalFlags(); !local.empty()) out += "\n\nFlags:\n" + TrimRight(FlagUsages(local));
  if (auto inherited = InheritedFlags(); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited));
  }
  if (has_children) {
    out += fmt::format("\n\nUse \"{} [command] --help\" for more information about a command.", CommandPath());
  }
  return out + "\n";
}

std::string Command::HelpString() const {
  std::string out;
  std::string text = TrimRight(Long.empty() ? Short : Long);
  if (!text.empty()) out = text + "\n\n";
  // A command with neither body nor children shows its description alone.
  if (Runnable() || !children_.empty()) out += UsageString();
  return out;
}

std::ostream& Command::Out() {
  // Streams are read from the root only, so SetStreams on a child changes nothing here. The
  // pointers are not owned and must outlive their use.
  Command& root = Root();
  return root.out_ ? *root.out_ : std::cout;
}

std::ostream& Command::Err() {
  Command& root = Root();
  return root.err_ ? *root.err_ : std::cerr;
}

}  // namespace norvanta::cli
