// Shell completion: the `completion` command prints a script for bash, zsh, fish or PowerShell;
// each script asks the program itself for the words that fit, through the hidden `__complete`
// command, which answers one word a line and then ":<directive>".
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "cli/command/parser.hpp"

namespace norvanta::cli {

namespace {

// A bit of the directive that ends each answer. The bash, zsh and fish scripts offer file names
// when no word fits and this bit is clear; a directive of 0 therefore allows files.
constexpr int kNoFileCompletion = 4;

// A shell function name made of the program's name.
std::string FunctionName(const std::string& name) {
  // "my-tool" becomes "my_tool". The cast is needed because isalnum is undefined for negative char
  // values.
  std::string out;
  for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

// The script cuts the line at the cursor and splits it at blanks. For "app completion b" it runs
// "app __complete completion b"; after a trailing blank the last argument is an empty string,
// meaning a new word. It then takes the ":<directive>" line off the answer and filters the rest by
// the typed prefix.
std::string BashScript(const std::string& name) {
  std::string fn = FunctionName(name);
  // The text is a format string: {0} is the program name, {1} the function name and {2} the
  // directive bit. Literal shell braces must be doubled, so "${{out}}" here reaches the shell as
  // "${out}".
  return fmt::format(R"SH(# bash completion for {0}
__{1}_complete() {{
    local typed=${{COMP_LINE:0:COMP_POINT}}
    local -a words
    read -ra words <<< "$typed"
    local cur=""
    if [[ $typed != *[[:space:]] && ${{#words[@]}} -gt 1 ]]; then
        cur=${{words[-1]}}
        unset 'words[-1]'
    fi
    local out
    out=$("${{words[0]}}" __complete "${{words[@]:1}}" "$cur" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<< "$out"
    local directive=0
    local last=$(( ${{#lines[@]}} - 1 ))
    if (( last >= 0 )) && [[ ${{lines[last]}} == :* ]]; then
        directive=${{lines[last]#:}}
        unset 'lines[last]'
    fi
    COMPREPLY=()
    local word
    for word in "${{lines[@]}}"; do
        [[ -n $word && $word == "$cur"* ]] || continue
        # Bash replaces only the part after "=" when "=" breaks words.
        if [[ $cur == *=* && $COMP_WORDBREAKS == *=* ]]; then word=${{word#*=}}; fi
        COMPREPLY+=("$word")
    done
    if (( ${{#COMPREPLY[@]}} == 0 && (directive & {2}) == 0 )); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
}}
complete -F __{1}_complete {0}
)SH",
                     name, fn, kNoFileCompletion);
}

// Works like the bash script, but zsh supplies the words already split, with CURRENT as the index
// of the one being completed. The closing test serves both ways of loading: when zsh autoloads the
// file as the function itself, the function is run at once; when the script is sourced, it is
// registered with compdef.
std::string ZshScript(const std::string& name) {
  std::string fn = FunctionName(name);
  return fmt::format(R"SH(#compdef {0}
# zsh completion for {0}
_{1}() {{
    local out directive=0
    local -a lines
    out=$(${{words[1]}} __complete "${{(@)words[2,CURRENT-1]}}" "${{words[CURRENT]}}" 2>/dev/null) || return 1
    lines=("${{(@f)out}}")
    if [[ ${{lines[-1]}} == :* ]]; then
        directive=${{lines[-1]#:}}
        lines=("${{(@)lines[1,-2]}}")
    fi
    if (( ${{#lines}} > 0 )); then
        compadd -Q -- "${{lines[@]}}"
    elif (( (directive & {2}) == 0 )); then
        _files
    fi
}}
if [[ "${{funcstack[1]}}" == "_{1}" ]]; then
    _{1} "$@"
else
    compdef _{1} {0}
fi
)SH",
                     name, fn, kNoFileCompletion);
}

// The -f in the last line turns off fish's own file completion, so the function has to ask for
// paths itself when no word was returned and the directive bit is clear.
std::string FishScript(const std::string& name) {
  std::string fn = FunctionName(name);
  return fmt::format(R"SH(# fish completion for {0}
function __{1}_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] __complete $tokens[2..-1] $current 2>/dev/null)
    set -l directive 0
    if test (count $out) -gt 0; and string match -q -- ':*' $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end
    if test (count $out) -gt 0
        printf '%s\n' $out
    else if test (math "bitand($directive, {2})") -eq 0
        __fish_complete_path $current
    end
end
complete -c {0} -f -a '(__{1}_complete)'
)SH",
                     name, fn, kNoFileCompletion);
}

// Registers a script block, so no function name is derived and {1} is the directive bit here. For
// "app completion b" there are 3 words: $last starts at 2, drops to 1 because a word is being
// typed, and $before is just "completion". For "app comp" $last ends at 0 and $before stays empty.
std::string PowerShellScript(const std::string& name) {
  return fmt::format(R"SH(# PowerShell completion for {0}
Register-ArgumentCompleter -Native -CommandName '{0}' -ScriptBlock {{
    param($WordToComplete, $CommandAst, $CursorPosition)
    $typed = $CommandAst.ToString()
    if ($typed.Length -gt $CursorPosition) {{ $typed = $typed.Substring(0, $CursorPosition) }}
    $words = @($typed -split '\s+' | Where-Object {{ $_ -ne '' }})
    $program = $words[0]
    $before = @()
    $last = $words.Count - 1
    if ($WordToComplete -ne '') {{ $last = $last - 1 }}
    if ($last -ge 1) {{ $before = $words[1..$last] }}
    $out = @(& $program __complete @before "$WordToComplete" 2>$null)
    $directive = 0
    if ($out.Count -gt 0 -and $out[-1] -like ':*') {{
        $directive = [int]$out[-1].Substring(1)
        $out = @($out | Select-Object -SkipLast 1)
    }}
    $found = @($out | Where-Object {{ $_ -ne '' -and $_ -like "$WordToComplete*" }})
    if ($found.Count -eq 0 -and ($directive -band {1}) -eq 0) {{ return }}
    $found | ForEach-Object {{
        [System.Management.Automation.CompletionResult]::new($_, $_, 'ParameterValue', $_)
    }}
}}
)SH",
                     name, kNoFileCompletion);
}

// One row for each supported shell. load is itself a format string with {0} for the program name,
// so a literal brace in it would have to be doubled.
struct Shell {
  const char* name;
  std::string (*script)(const std::string&);
  const char* load;
};

constexpr Shell kShells[] = {
    {"bash", BashScript, "To load completions in the current shell:\n\n  source <({0} completion bash)\n"},
    {"zsh", ZshScript,
     "To load completions in the current shell:\n\n  source <({0} completion zsh)\n\nTo load them for every new "
     "session, write the output to a file named _{0} in a folder of your fpath."},
    {"fish", FishScript, "To load completions in the current shell:\n\n  {0} completion fish | source\n"},
    {"powershell", PowerShellScript,
     "To load completions in the current shell:\n\n  {0} completion powershell | Out-String | Invoke-Expression\n"},
};

bool HasPrefix(const std::string& word, const std::string& prefix) { return word.starts_with(prefix); }

}  // namespace

// Builds the answer to one completion request from the words before the cursor and the word being
// typed. The cases are tried in order: a "--flag=value" word, the value of the preceding flag, a
// flag name, then a subcommand. If none applies, the answer has no words and directive 0, which
// leaves the shell to offer files.
std::string CompletionAnswer(Command& root, const Args& before, const std::string& to_complete) {
  Found found = FindCommand(root, before);
  Command& cmd = *found.command;
  std::vector<std::string> words;
  int directive = 0;
  // Both lists leave out hidden flags, so those are not suggested by name, although FindFlag below
  // still finds them to complete their values.
  std::vector<const Flag*> flags = cmd.LocalFlags();
  for (const Flag* f : cmd.InheritedFlags()) flags.push_back(f);
  const std::string* previous = found.rest.empty() ? nullptr : &found.rest.back();
  Flag* value_of = nullptr;
  // "--format" may be waiting for its value in the next word, while "--format=json" already
  // carries it and is passed over. The short form is recognised only as a dash and one character.
  if (previous && previous->starts_with("--") && previous->find('=') == std::string::npos) {
    value_of = cmd.FindFlag(previous->substr(2));
  } else if (previous && previous->size() == 2 && (*previous)[0] == '-') {
    value_of = cmd.FindShort((*previous)[1]);
  }
  // A flag with a non-empty NoValueText does not claim the next word, so that word is completed by
  // the later cases.
  if (value_of && !value_of->value->NoValueText().empty()) value_of = nullptr;

  if (to_complete.starts_with("--") && to_complete.find('=') != std::string::npos) {
    size_t eq = to_complete.find('=');
    // For "--format=j" eq is 8, so substr(2, 6) yields "format". A value "json" is offered as the
    // whole word "--format=json", since the prefix test compares with everything typed.
    if (Flag* f = cmd.FindFlag(to_complete.substr(2, eq - 2))) {
      for (const auto& v : f->value->Completions()) {
        std::string word = to_complete.substr(0, eq + 1) + v;
        if (HasPrefix(word, to_complete)) words.push_back(word);
      }
    }
    directive = kNoFileCompletion;
  } else if (value_of) {
    auto values = value_of->value->Completions();
    for (const auto& v : values) {
      if (HasPrefix(v, to_complete)) words.push_back(v);
    }
    // Files are ruled out as soon as the flag lists values, even if none fits the prefix. A flag
    // that lists none keeps directive 0, so its value can be completed as a path.
    if (!values.empty()) directive = kNoFileCompletion;
  } else if (to_complete.starts_with("-")) {
    // Only long names are offered; a single "-" matches all of them because each word starts with
    // "--".
    for (const Flag* f : flags) {
      std::string word = "--" + f->name;
      if (HasPrefix(word, to_complete)) words.push_back(word);
    }
    directive = kNoFileCompletion;
  } else if (!cmd.Commands().empty()) {
    for (const Command* c : cmd.Commands()) {
      if ((c->IsAvailable() || c->Name() == "help") && HasPrefix(c->Name(), to_complete)) words.push_back(c->Name());
    }
    // A command that has both children and a body may take a file as its argument, so files stay
    // allowed when no child name fits.
    if (!words.empty() || !cmd.Runnable()) directive = kNoFileCompletion;
  }
  std::string out;
  for (const auto& w : words) out += w + "\n";
  // The directive line is written even when there are no words: the answer is then just ":0" or
  // ":4".
  return out + fmt::format(":{}\n", directive);
}

// Adds the visible "completion" group, with a subcommand for each shell, and the hidden command
// that the scripts call. The root's Use must be set before this runs, because its name is copied
// into the help texts and the script closures here.
void AddCompletionCommands(Command& root) {
  const std::string name = root.Name();
  auto completion = std::make_unique<Command>();
  completion->Use = "completion";
  completion->Short = "Generate the autocompletion script for the specified shell";
  completion->Long = fmt::format(
      "Generate the autocompletion script for {} for the specified shell.\nSee each sub-command's help for details on "
      "how to use the generated script.\n",
      name);
  completion->Args = NoArgs();
  for (const Shell& shell : kShells) {
    auto sub = std::make_unique<Command>();
    sub->Use = shell.name;
    sub->Short = fmt::format("Generate the autocompletion script for {}", shell.name);
    sub->Long = fmt::format("Generate the autocompletion script for the {} shell.\n\n", shell.name) +
                fmt::format(fmt::runtime(shell.load), name);
    sub->Args = NoArgs();
    // The script function pointer and the name are captured by value, since the closure runs after
    // this function and its locals are gone.
    sub->Run = [script = shell.script, name](const Context&, Command& cmd, const Args&) -> Status {
      cmd.Out() << script(name);
      return {};
    };
    completion->AddCommand(std::move(sub));
  }
  root.AddCommand(std::move(completion));

  auto query = std::make_unique<Command>();
  query->Use = "__complete [command-line]";
  query->Short = "Request shell completion choices for the specified command-line";
  query->Hidden = true;
  // The words of the user's line may be flags such as "--help". They must arrive here as plain
  // arguments instead of being parsed as flags of this command.
  query->DisableFlagParsing = true;
  query->Run = [](const Context&, Command& cmd, const Args& args) -> Status {
    Args before = args;
    std::string to_complete;
    // The last argument is the word being typed, possibly empty, and the ones before it select the
    // command. With no arguments at all, an empty word is completed at the root.
    if (!before.empty()) {
      to_complete = before.back();
      before.pop_back();
    }
    // Completion starts from the root, because the words describe a full command line of the
    // program and not something below "__complete".
    cmd.Out() << CompletionAnswer(cmd.Root(), before, to_complete);
    return {};
  };
  root.AddCommand(std::move(query));
}

}  // namespace norvanta::cli
