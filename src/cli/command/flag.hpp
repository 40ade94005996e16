#pragma once
// Command-line flags: a named value with an optional one-letter short form, a help text and a
// typed value bound to a variable of the caller. Values are written in the forms users of the
// program know from its documentation: booleans as 1, t, T, TRUE, true, True (and the false
// forms), durations as "1h2m3s", whole numbers in decimal.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::cli {

// The typed value behind a flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // Sets the value from its text form; the error says why the text was refused.
  virtual Status Set(std::string_view text) = 0;
  // The current value as the help shows it.
  virtual std::string String() const = 0;
  // The type name shown in the help ("string", "duration", ...); empty for switches.
  virtual std::string Type() const = 0;
  // The text a flag given without a value stands for ("true" for switches, "+1" for counts);
  // empty when the flag needs a value.
  virtual std::string NoValueText() const { return {}; }
  // Puts back the value the variable held when the flag was registered.
  virtual void Reset() = 0;
  // Values offered as shell completions; empty: none of its own.
  virtual std::vector<std::string> Completions() const { return {}; }
};

struct Flag {
  std::string name;
  char shorthand = 0;  // 0: none
  std::string usage;
  bool hidden = false;
  bool required = false;
  std::shared_ptr<FlagValue> value;
  std::string default_text;  // String() when the flag was added
  bool changed = false;      // set on the command line in this run
  // How often the flag was given in this run (lists replace their default at the first).
  int times_set = 0;
};

// Parses a duration: a sequence of decimal numbers with optional fraction and a unit each
// ("300ms", "1.5h", "2h45m"; units ns, us, µs, ms, s, m, h), with an optional sign; "0" alone
// needs no unit.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// Parses a size in bytes: a whole number, optionally followed by K, M, G or T (powers of 1024;
// "KiB" and "KB" read as "K", in either case): "1073741824", "1G", "512MiB".
Result<std::uint64_t> ParseByteSize(std::string_view text);

// A set of flags kept in the order of registration.
class FlagSet {
 public:
  // Registers a flag; the variable keeps its current value as the default.
  Flag& Add(std::string name, char shorthand, std::string usage, std::shared_ptr<FlagValue> value);

  Flag& Bool(bool* target, std::string name, char shorthand, bool value, std::string usage);
  Flag& String(std::string* target, std::string name, char shorthand, std::string value, std::string usage);
  Flag& StringArray(std::vector<std::string>* target, std::string name, char shorthand, std::vector<std::string> value,
                    std::string usage);
  // A list flag whose every occurrence may hold several values separated by commas (a value in
  // double quotes may hold commas; "" inside quotes is one quote); the first occurrence
  // replaces the default list.
  Flag& StringSlice(std::vector<std::string>* target, std::string name, char shorthand, std::vector<std::string> value,
                    std::string usage);
  Flag& Int(std::int64_t* target, std::string name, char shorthand, std::int64_t value, std::string usage);
  Flag& Uint(std::uint64_t* target, std::string name, char shorthand, std::uint64_t value, std::string usage);
  // A size in bytes, as ParseByteSize reads it.
  Flag& Bytes(std::uint64_t* target, std::string name, char shorthand, std::uint64_t value, std::string usage);
  // Makes `flag`, a Uint or Bytes flag bound to `target`, refuse 0 with `why` as the reason: for a
  // setting that 0 would leave doing nothing.
  static Flag& NonZero(Flag& flag, const std::uint64_t* target, std::string why);
  Flag& Float(double* target, std::string name, char shorthand, double value, std::string usage);
  Flag& Duration(std::chrono::nanoseconds* target, std::string name, char shorthand, std::chrono::nanoseconds value,
                 std::string usage);
  Flag& Count(int* target, std::string name, char shorthand, std::string usage);

  Flag* Lookup(std::string_view name);
  const Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char shorthand);
  std::deque<Flag>& flags() { return flags_; }
  const std::deque<Flag>& flags() const { return flags_; }
  bool HasVisible() const;

 private:
  std::deque<Flag> flags_;  // stable addresses: commands keep pointers to their flags
};

// The value name a flag's help shows, and its help text: the first back-quoted word of the
// help is the value name and loses its back quotes ("It can be `SES` or `QES`." gives "SES" and
// "It can be SES or QES."); without one, the name of the value's type ("" for a switch).
std::pair<std::string, std::string> UnquoteUsage(const Flag& flag);

// The help lines of the given flags, sorted by name, hidden ones left out:
//   "  -t, --token string   The authentication token"
std::string FlagUsages(const std::vector<const Flag*>& flags);

}  // namespace norvanta::cli
