#pragma once
// Numbers and switches given as text (flag values, query parameters): decimal, with an optional
// sign. A malformed text fails with `strconv.ParseInt: parsing "x": invalid syntax`, one too
// large for the type with `...: value out of range`.
#include <charconv>
#include <cstdint>
#include <string_view>

#include "platform/errors/err.hpp"

namespace norvanta::cli {

// `strconv.<func>: parsing "<text>": invalid syntax` and `...: value out of range`.
Err SyntaxError(std::string_view func, std::string_view text);
Err RangeError(std::string_view func, std::string_view text);

// A whole number of type T with an optional sign ("+" only for unsigned types); `func` names the
// reader in the error.
template <class T>
Result<T> ParseWhole(std::string_view func, std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // One sign at most: "+-1" is no number.
  if (digits.size() < text.size() && digits.starts_with('-')) return Fail(SyntaxError(func, text));
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || end != digits.data() + digits.size()) {
    if (ec == std::errc::result_out_of_range) return Fail(RangeError(func, text));
    return Fail(SyntaxError(func, text));
  }
  if (ec == std::errc::result_out_of_range) return Fail(RangeError(func, text));
  return value;
}

Result<std::int64_t> ParseInt(std::string_view text);
// No sign but "+": "-1" is a syntax error.
Result<std::uint64_t> ParseUint(std::string_view text);
// Also exponents, "inf" and "nan".
Result<double> ParseFloat(std::string_view text);

}  // namespace norvanta::cli
