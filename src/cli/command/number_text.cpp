/*
 * Gives the 64-bit and floating-point readers their two error texts, which quote the whole
 * original text, sign included.
 */
#include "cli/command/number_text.hpp"

#include <fmt/format.h>

#include "platform/logs/text_format.hpp"

namespace norvanta::cli {

Err SyntaxError(std::string_view func, std::string_view text) {
  return Err::New(fmt::format("strconv.{}: parsing {}: invalid syntax", func, logs::Quote(text)));
}
Err RangeError(std::string_view func, std::string_view text) {
  return Err::New(fmt::format("strconv.{}: parsing {}: value out of range", func, logs::Quote(text)));
}

Result<std::int64_t> ParseInt(std::string_view text) { return ParseWhole<std::int64_t>("ParseInt", text); }
Result<std::uint64_t> ParseUint(std::string_view text) { return ParseWhole<std::uint64_t>("ParseUint", text); }

Result<double> ParseFloat(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // from_chars takes no leading "+", so it was removed above; a "-" behind it is a second sign.
  if (digits.size() < text.size() && digits.starts_with('-')) return Fail(SyntaxError("ParseFloat", text));
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A lone "+" leaves nothing to parse, and "1.5x" stops before the end; "1e999" is consumed whole
  // and falls to the range test.
  if (digits.empty() || end != digits.data() + digits.size()) return Fail(SyntaxError("ParseFloat", text));
  if (ec == std::errc::result_out_of_range) return Fail(RangeError("ParseFloat", text));
  return value;
}

}  // namespace norvanta::cli
