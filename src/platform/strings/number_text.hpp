#pragma once
// Numbers and switches given as text (flag values, query parameters, settings): decimal, with an
// optional sign, and the switches' words. A malformed text fails with `"x" is not a whole number`,
// one out of the type's range with `"99999999999" is not a whole number from -2147483648 to
// 2147483647`.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <type_traits>

#include "platform/result/result.hpp"

namespace norvanta::strings {

// `"<text>" is not <want>` (want: "a whole number", "true or false", ...).
Err NotA(std::string_view want, std::string_view text);
// `"<text>" is not a whole number from <lo> to <hi>`.
Err OutOfRange(std::string_view text, std::int64_t lo, std::uint64_t hi);

// A whole number of type T with an optional sign ("+" only for unsigned types).
template <class T>
Result<T> ParseWhole(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // One sign at most: "+-1" is no number.
  if (digits.size() < text.size() && digits.starts_with('-')) return Fail(NotA("a whole number", text));
  const auto out_of_range = [&] {
    return Fail(OutOfRange(text, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                           static_cast<std::uint64_t>(std::numeric_limits<T>::max())));
  };
  // A negative whole number is a number, only not one an unsigned type holds.
  if constexpr (std::is_unsigned_v<T>) {
    if (digits.size() > 1 && digits.starts_with('-') &&
        digits.substr(1).find_first_not_of("0123456789") == std::string_view::npos) {
      return out_of_range();
    }
  }
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  const bool whole = !digits.empty() && end == digits.data() + digits.size();
  if (ec == std::errc::result_out_of_range) return out_of_range();
  if (!whole) return Fail(NotA("a whole number", text));
  return value;
}

Result<std::int64_t> ParseInt(std::string_view text);
// No sign but "+": "-1" is a syntax error.
Result<std::uint64_t> ParseUint(std::string_view text);
// Also exponents, "inf" and "nan".
Result<double> ParseFloat(std::string_view text);
// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False"; anything else
// is `"x" is not true or false`.
Result<bool> ParseBool(std::string_view text);

}  // namespace norvanta::strings
