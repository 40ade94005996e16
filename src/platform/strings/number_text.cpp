/*
 * Parses numbers and switches, with errors that quote the whole rejected text. ParseInt and
 * ParseUint rest on ParseWhole; ParseFloat strips the plus itself, since std::from_chars accepts
 * only a minus.
 */
#include "platform/strings/number_text.hpp"

#include <fmt/format.h>

#include "platform/logs/text_format.hpp"

namespace norvanta::strings {

Err NotA(std::string_view want, std::string_view text) {
  return Err::New(fmt::format("{} is not {}", logs::Quote(text), want));
}
Err OutOfRange(std::string_view text, std::int64_t lo, std::uint64_t hi) {
  return NotA(fmt::format("a whole number from {} to {}", lo, hi), text);
}

Result<std::int64_t> ParseInt(std::string_view text) { return ParseWhole<std::int64_t>(text); }
Result<std::uint64_t> ParseUint(std::string_view text) { return ParseWhole<std::uint64_t>(text); }

Result<double> ParseFloat(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A shorter `digits` means a plus was dropped; without this check "+-1" would be read as -1.
  if (digits.size() < text.size() && digits.starts_with('-')) return Fail(NotA("a number", text));
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Tested before the range: "1e999x" stops at the x and is no number, while "1e999" is consumed
  // whole and is out of range.
  if (digits.empty() || end != digits.data() + digits.size()) return Fail(NotA("a number", text));
  if (ec == std::errc::result_out_of_range) return Fail(NotA("a number within range", text));
  return value;
}

Result<bool> ParseBool(std::string_view text) {
  // Matched exactly: "tRUE" is in neither list and fails.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return false;
  }
  return Fail(NotA("true or false", text));
}

}  // namespace norvanta::strings
