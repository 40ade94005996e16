/*
 * Turns sizes and offsets given as text into numbers and builds from them the box that hangs below
 * an anchor point. anchorRectangle passes each non-empty text it uses to parseDimension, which
 * trims it, measures the leading number and takes the rest as the unit. Nothing is kept between
 * calls, and the first bad text ends the call with an error instead of a box.
 */
#include "pdf/placeholders/dimension.hpp"

#include <charconv>

#include <fmt/format.h>

#include "platform/logs/text_format.hpp"

namespace norvanta::pdf::placeholders {

namespace {

bool IsDimensionSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimDimension(std::string_view s) {
  while (!s.empty() && IsDimensionSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsDimensionSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Length of the number at the start: "-"? digits ("." digits)?; 0 when there is none.
size_t NumberLength(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const size_t digits = i;
  while (i < s.size() && IsDecimalDigit(s[i])) ++i;
  if (i == digits) return 0;
  if (i < s.size() && s[i] == '.') {
    size_t frac = i + 1;
    size_t j = frac;
    while (j < s.size() && IsDecimalDigit(s[j])) ++j;
    // A point with no digit after it is left out: for "5." the length stays 1, and parseDimension
    // then rejects "." as a unit.
    if (j > frac) i = j;
  }
  return i;
}

Err Quoted(std::string_view what, std::string_view text, const Err& cause) {
  return Err::Wrapped(fmt::format("{} {}: {}", what, logs::Quote(text), cause.Text()), cause);
}

}  // namespace

Result<double> parseDimension(std::string_view text, double user_unit) {
  std::string_view s = TrimDimension(text);
  const size_t n = NumberLength(s);
  if (n == 0) return Fail("invalid dimension format");
  // Nothing is trimmed between number and unit, so "5cm" passes but "5 cm" fails.
  std::string_view unit = s.substr(n);
  double factor = 0;
  if (unit.empty() || unit == "pt") {
    factor = 1;
  } else if (unit == "cm") {
    factor = 28.3465;
  } else if (unit == "mm") {
    factor = 2.83465;
  } else if (unit == "in") {
    factor = 72;
  } else {
    return Fail("invalid dimension format");
  }
  double value = 0;
  const std::string_view number = s.substr(0, n);
  const char* const last = number.data() + number.size();
  // NumberLength lets no exponent, "inf" or "nan" through, so what fails here is a number outside
  // the range of a double.
  auto [end, ec] = std::from_chars(number.begin(), last, value);
  if (ec != std::errc() || end != last) {
    return Fail(fmt::format("parsing {}: value out of range", logs::Quote(s.substr(0, n))));
  }
  value *= factor;
  // "1in" gives 36 with a user unit of 2, and 72 with a user unit of 0.
  if (user_unit > 0) value /= user_unit;
  return value;
}

Result<std::vector<double>> anchorRectangle(std::string_view x, std::string_view y, std::string_view w,
                                            std::string_view h, double anchor_x, double anchor_y, double user_unit) {
  double width = 180;
  double height = 72;
  if (!w.empty()) {
    // When w is given, h is not even parsed.
    auto v = parseDimension(w, user_unit);
    if (!v) return Fail(Quoted("invalid width", w, v.error()));
    if (*v <= 0) return Fail(fmt::format("width {} must be positive", logs::Quote(w)));
    width = *v;
    height = width / 2.5;
  } else if (!h.empty()) {
    auto v = parseDimension(h, user_unit);
    if (!v) return Fail(Quoted("invalid height", h, v.error()));
    if (*v <= 0) return Fail(fmt::format("height {} must be positive", logs::Quote(h)));
    height = *v;
    width = 2.5 * height;
  }
  double left = anchor_x;
  double top = anchor_y;
  if (!x.empty()) {
    auto v = parseDimension(x, user_unit);
    if (!v) return Fail(Quoted("invalid x offset", x, v.error()));
    left += *v;
  }
  if (!y.empty()) {
    auto v = parseDimension(y, user_unit);
    if (!v) return Fail(Quoted("invalid y offset", y, v.error()));
    top -= *v;
  }
  // Anchor (100, 700), w "100pt", y "10pt" and user unit 1 give top 690 and height 40, so the box
  // is [100, 650, 200, 690].
  return std::vector<double>{left, top - height, left + width, top};
}

}  // namespace norvanta::pdf::placeholders
