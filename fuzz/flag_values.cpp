// Command-line flag values and the number texts the Local API shares with them. The whole input
// is given to a flag of each type. A text that is taken follows the type's syntax, and the value
// shown for it (as the help shows defaults) is taken again to the same value; a list flag's
// fields, written back with the list syntax, read as the same fields.
#include <algorithm>
#include <chrono>

#include "cli/command/flag.hpp"
#include "fuzz_support.hpp"
#include "platform/strings/number_text.hpp"

namespace {

using namespace norvanta;

bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// [sign]digits, the sign one of `signs`.
bool WholeSyntax(std::string_view text, std::string_view signs) {
  if (!text.empty() && signs.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  return Digits(text);
}

// The value of `flag` after `text`, shown and taken again, shows the same.
void RoundTrip(cli::Flag& flag, std::string_view text) {
  if (!flag.value->Set(text)) return;
  const std::string shown = flag.value->String();
  auto again = flag.value->Set(shown);
  fuzz::Require(bool(again), "a shown value is taken", flag.name + ": " + shown);
  fuzz::Require(flag.value->String() == shown, "a shown value is taken to itself", flag.name + ": " + shown);
}

std::string ListText(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : fields[i]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += '"';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);

  if (strings::ParseInt(text)) fuzz::Require(WholeSyntax(text, "+-"), "a whole number is [sign]digits", text);
  if (strings::ParseUint(text)) fuzz::Require(WholeSyntax(text, "+"), "an unsigned number is [+]digits", text);
  if (strings::ParseFloat(text)) {
    const std::string_view rest = text.substr(!text.empty() && (text[0] == '+' || text[0] == '-'));
    fuzz::Require(!rest.empty() && rest[0] != '+' && rest[0] != '-', "a number has one sign at most", text);
  }

  cli::FlagSet flags;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::chrono::nanoseconds d{};
  int count = 0;
  std::vector<std::string> list;
  flags.Bool(&b, "bool", 0, false, "");
  flags.Int(&i, "int", 0, 0, "");
  flags.Uint(&u, "uint", 0, 0, "");
  flags.Float(&f, "float", 0, 0, "");
  flags.Duration(&d, "duration", 0, {}, "");
  flags.Count(&count, "count", 0, "");
  for (cli::Flag& flag : flags.flags()) RoundTrip(flag, text);

  cli::Flag& slice = flags.StringSlice(&list, "list", 0, {}, "");
  if (slice.value->Set(text)) {
    const std::vector<std::string> fields = list;
    const std::string written = ListText(fields);
    slice.value->Reset();
    fuzz::Require(bool(slice.value->Set(written)) && list == fields, "list fields read back from their text", written);
  }
  return 0;
}
