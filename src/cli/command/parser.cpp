/*
 * Turns a list of words into the run of one command in a tree. Execute readies the tree, resets
 * flags left from an earlier run, lets FindCommand walk down by the words that name subcommands,
 * and hands the remaining words to RunCommand, where ParseFlags splits them into flag values and
 * positional arguments. The flags themselves carry the state: SetFlag marks them, the help,
 * version and required-flag tests read the marks, and ResetFlags clears them.
 */
#include "cli/command/parser.hpp"

#include <algorithm>
#include <cctype>
#include <new>
#include <ostream>

#include <fmt/format.h>

#include "platform/files/standard_streams.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/allocator_policy.hpp"

namespace norvanta::cli {

namespace {

// A lone "-" is an ordinary word. "--" passes this test, so callers compare for it first.
bool IsFlagWord(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Whether a flag word is followed by its value as the next word ("--token abc", "-t abc").
bool TakesNextWord(Command& cmd, std::string_view word) {
  if (word.starts_with("--")) {
    std::string_view name = word.substr(2);
    if (name.find('=') != std::string_view::npos) return false;
    Flag* f = cmd.FindFlag(name);
    // False for an unknown flag, whose next word is then judged on its own, and for switches and
    // counts.
    return f && f->value->NoValueText().empty();
  }
  if (word.size() == 2) {
    Flag* f = cmd.FindShort(word[1]);
    return f && f->value->NoValueText().empty();
  }
  return false;
}

// The words of `words` that are no flags or flag values.
Args StripFlags(Command& cmd, const Args& words) {
  Args out;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {
      out.insert(out.end(), words.begin() + static_cast<long>(i) + 1, words.end());
      break;
    }
    if (IsFlagWord(w)) {
      if (TakesNextWord(cmd, w)) ++i;
      continue;
    }
    out.push_back(w);
  }
  return out;
}

// Edit distance, ignoring case, kept in a single row: diagonal saves the value from the row above,
// one column back, which row[j - 1] has already overwritten. "stat" to "start" is 1.
size_t Distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      bool same =
          std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string Suggestions(const Command& cmd, std::string_view typed) {
  std::string list;
  for (const Command* c : cmd.Commands()) {
    if (!c->IsAvailable()) continue;
    std::string name = c->Name();
    // The prefix test catches long names: "comp" is 6 edits from "completion". An empty word is
    // kept out of it, since every name starts with it.
    if (Distance(typed, name) <= 2 || (!typed.empty() && name.starts_with(typed))) list += "\t" + name + "\n";
  }
  return list.empty() ? "" : "\n\nDid you mean this?\n" + list;
}

std::string FlagDisplay(const Flag& f) {
  return f.shorthand ? fmt::format("-{}, --{}", f.shorthand, f.name) : "--" + f.name;
}

Status SetFlag(Flag& f, std::string_view value) {
  // A refused value returns before the marks below are set, so the flag does not count as given.
  if (auto s = f.value->Set(value); !s) {
    return Fail(Err::Wrapped(fmt::format("invalid argument {} for {} flag: {}", logs::Quote(value),
                                         logs::Quote(FlagDisplay(f)), s.error().Text()),
                             s.error()));
  }
  f.changed = true;
  ++f.times_set;
  return {};
}

Status CheckRequiredFlags(Command& cmd) {
  std::vector<std::string> missing;
  auto check = [&](const Flag* f) {
    if (f->required && !f->changed) missing.push_back(logs::Quote(f->name));
  };
  for (const Flag* f : cmd.LocalFlags()) check(f);
  for (const Flag* f : cmd.InheritedFlags()) check(f);
  if (missing.empty()) return {};
  std::string names;
  for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
  return Fail(fmt::format("required flag(s) {} not set", names));
}

// Puts every flag of the tree back to its default, so that each run starts from the same state.
void ResetFlags(Command& cmd) {
  for (FlagSet* set : {&cmd.Flags(), &cmd.PersistentFlags()}) {
    for (Flag& f : set->flags()) {
      if (f.times_set == 0) continue;
      f.value->Reset();
      f.changed = false;
      f.times_set = 0;
    }
  }
  for (Command* child : cmd.Commands()) ResetFlags(*child);
}

}  // namespace

// Each round takes the first word that is neither a flag nor a flag's value; if it names a child,
// the word is removed and the child becomes current. If --token needs a value, "--token abc serve
// -v" leaves "--token abc -v" for serve.
Found FindCommand(Command& root, const Args& args) {
  Command* cmd = &root;
  Args rest = args;
  // A command that parses its own flags ends the walk, so the words left stay as typed.
  while (!cmd->DisableFlagParsing) {
    size_t index = rest.size();
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == "--") break;
      if (IsFlagWord(rest[i])) {
        if (TakesNextWord(*cmd, rest[i])) ++i;
        continue;
      }
      index = i;
      break;
    }
    if (index == rest.size()) break;
    Command* child = cmd->Child(rest[index]);
    if (!child) break;
    rest.erase(rest.begin() + static_cast<long>(index));
    cmd = child;
  }
  return {cmd, std::move(rest)};
}

Result<Args> ParseFlags(Command& cmd, const Args& words) {
  Args positional;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<long>(i) + 1, words.end());
      break;
    }
    if (!IsFlagWord(word)) {
      positional.push_back(word);
      continue;
    }
    if (word.starts_with("--")) {
      std::string_view body = std::string_view(word).substr(2);
      size_t eq = body.find('=');
      // Without "=", eq is npos and substr takes the whole body.
      std::string name(body.substr(0, eq));
      Flag* f = cmd.FindFlag(name);
      if (!f) return Fail("unknown flag: --" + name);
      std::string value;
      if (eq != std::string_view::npos) {
        value = std::string(body.substr(eq + 1));
      } else if (!f->value->NoValueText().empty()) {
        // The next word is not consumed: in "--verbose 2" with a count flag, 2 is positional.
        value = f->value->NoValueText();
      } else if (i + 1 < words.size()) {
        // The next word is taken even when it starts with "-".
        value = words[++i];
      } else {
        return Fail("flag needs an argument: --" + name);
      }
      NV_TRY(SetFlag(*f, value));
      continue;
    }
    std::string_view shorts = std::string_view(word).substr(1);
    // Each round handles one letter: "-vvv" sets a count flag three times, and "-vtabc" counts v
    // once and gives t "abc" if t needs a value.
    while (!shorts.empty()) {
      char c = shorts.front();
      Flag* f = cmd.FindShort(c);
      if (!f) return Fail(fmt::format("unknown shorthand flag: '{}' in -{}", c, shorts));
      std::string value;
      // Tested first, so that "=" is left out of the value and a switch can be turned off, as in
      // "-h=false".
      if (shorts.size() > 1 && shorts[1] == '=') {
        value = std::string(shorts.substr(2));
        shorts = {};
      } else if (!f->value->NoValueText().empty()) {
        value = f->value->NoValueText();
        shorts.remove_prefix(1);
      } else if (shorts.size() > 1) {
        value = std::string(shorts.substr(1));
        shorts = {};
      } else if (i + 1 < words.size()) {
        value = words[++i];
        shorts = {};
      } else {
        return Fail(fmt::format("flag needs an argument: '{}' in -{}", c, c));
      }
      NV_TRY(SetFlag(*f, value));
    }
  }
  return positional;
}

void Parser::PrepareTree() {
  // Execute calls this on each run, but the commands and switches may be added only once.
  if (prepared_) return;
  prepared_ = true;
  if (!root_.Child("completion")) AddCompletionCommands(root_);
  if (!root_.Child("help")) {
    auto help = std::make_unique<Command>();
    help->Use = "help [command]";
    help->Short = "Help about any command";
    help->Long = fmt::format(
        "Help provides help for any command in the application.\nSimply type {} help [path to command] for full "
        "details.",
        root_.Name());
    help->Run = [](const Context&, Command& cmd, const Args& args) -> Status {
      Command& root = cmd.Root();
      Found found = FindCommand(root, args);
      // Words left at the root name no command: the topic message is printed and the run still
      // succeeds. Words left under a found child are ignored.
      if (found.command == &root && !StripFlags(root, found.rest).empty()) {
        std::string topic;
        for (const auto& a : args) topic += (topic.empty() ? "" : " ") + a;
        cmd.Out() << "Unknown help topic [`" << topic << "`]\n" << root.UsageString();
        return {};
      }
      cmd.Out() << found.command->HelpString();
      return {};
    };
    root_.AddCommand(std::move(help));
  }
  // Every command answers --help; the root also --version when it has one.
  std::vector<Command*> pending{&root_};
  // Walks the tree after help and completion were added, so they get the switch too. A command
  // with its own help flag keeps it.
  while (!pending.empty()) {
    Command* c = pending.back();
    pending.pop_back();
    if (!c->FindFlag("help")) {
      // The flag stores the address of this element, so switches_ has to keep its elements in
      // place as it grows.
      switches_.push_back(false);
      c->Flags().Bool(&switches_.back(), "help", 'h', false, "help for " + c->Name());
    }
    for (Command* child : c->Commands()) pending.push_back(child);
  }
  if (!root_.Version.empty() && !root_.Flags().Lookup("version")) {
    switches_.push_back(false);
    root_.Flags().Bool(&switches_.back(), "version", 0, false, "version for " + root_.Name());
  }
}

Status Parser::RunCommand(const Context& ctx, Command& cmd, const Args& words) {
  Args args = words;
  if (!cmd.DisableFlagParsing) {
    auto parsed = NV_TRY(ParseFlags(cmd, words));
    args = std::move(parsed);
    // Comes before the argument and required-flag checks, so --help works without them; testing
    // the value lets "--help=false" run the command.
    if (const Flag* help = cmd.FindFlag("help"); help && help->changed && help->value->String() == "true") {
      cmd.Out() << cmd.HelpString();
      return {};
    }
    if (const Flag* version = cmd.Flags().Lookup("version");
        !cmd.Version.empty() && version && version->changed && version->value->String() == "true") {
      cmd.Out() << cmd.Name() << " version " << cmd.Version << "\n";
      return {};
    }
  }
  if (!cmd.Runnable()) {
    cmd.Out() << cmd.HelpString();
    return {};
  }
  // The command's work starts: it may hold the memory available to it.
  memory::LimitCommandMemory();
  // The first initialiser that fails ends the run before the command's own steps.
  for (size_t i = 0; i < initialisers_.size(); ++i) NV_TRY(initialisers_[i](ctx));
  Status result;
  try {
    // The lambda confines the early returns of NV_TRY, so a failed step still reaches the code
    // after it. Required flags are tested after PreRun, which therefore cannot count on them.
    result = [&]() -> Status {
      if (cmd.Args) NV_TRY(cmd.Args(cmd, args));
      if (cmd.PreRun) NV_TRY(cmd.PreRun(ctx, cmd, args));
      NV_TRY(CheckRequiredFlags(cmd));
      return cmd.Run(ctx, cmd, args);
    }();
  } catch (const std::bad_alloc&) {
    // An allocation of the command's own code that failed (its memory ran out) and that no step
    // turned into an error.
    result = Fail(memory::FailedAllocation());
  }
  // A command whose memory ran out failed, whatever its code made of the allocation that failed,
  // and what it gathered to print is no result.
  if (std::optional<Err> refused = memory::ProcessAccount().RefusalError()) {
    files::DropGatheredOutput();
    result = Fail(*refused);
  }
  // An ExitRequest error leaves without the finalisers, and Execute prints nothing for it.
  if (!result && errors::As<ExitRequest>(result.error())) return result;
  for (size_t i = 0; i < finalisers_.size(); ++i) finalisers_[i]();
  return result;
}

Status Parser::Execute(const Context& ctx, const Args& args, std::ostream& out, std::ostream& err) {
  root_.SetStreams(&out, &err);
  // The tree must be complete before flags are reset and words looked up, and the reset must
  // precede parsing, or counts would go on from the last run.
  PrepareTree();
  ResetFlags(root_);
  Found found = FindCommand(root_, args);
  Command& cmd = *found.command;
  // Words under the root that name no command are refused before anything runs.
  if (&cmd == &root_ && !cmd.Args && !cmd.Commands().empty()) {
    if (Args words = StripFlags(cmd, found.rest); !words.empty()) {
      Err e = Err::New(fmt::format("unknown command {} for {}{}", logs::Quote(words[0]), logs::Quote(cmd.CommandPath()),
                                   Suggestions(cmd, words[0])));
      err << "Error: " << e.Text() << "\n"
          << "Run '" << cmd.CommandPath() << " --help' for usage.\n";
      return Fail(e);
    }
  }
  Status s = RunCommand(ctx, cmd, found.rest);
  if (!s && !errors::As<ExitRequest>(s.error())) {
    err << "Error: " << logs::VisibleText(s.error().Text()) << "\n" << cmd.UsageString() << "\n";
  }
  out.flush();
  err.flush();
  return s;
}

}  // namespace norvanta::cli
