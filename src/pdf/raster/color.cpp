/*
 * Turns theme colour text into an opaque Rgba, falling back to black when the length or a digit is
 * wrong.
 */
#include "pdf/raster/color.hpp"

namespace norvanta::pdf::raster {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Rgba ParseHexColor(std::string_view text) {
  if (text.starts_with('#')) text.remove_prefix(1);
  int digits[6] = {};
  // The length is checked after the "#" is removed and before digits are stored, which keeps the
  // writes within the six slots.
  if (text.size() != 3 && text.size() != 6) return Rgba{0, 0, 0, 255};
  for (size_t i = 0; i < text.size(); ++i) {
    digits[i] = HexDigit(text[i]);
    if (digits[i] < 0) return Rgba{0, 0, 0, 255};
  }
  auto channel = [&](int i) {
    // Multiplying by 17 doubles a digit: "a" is 10 and gives 170, the same as "aa".
    return text.size() == 3 ? static_cast<std::uint8_t>(digits[i] * 17)
                            : static_cast<std::uint8_t>(digits[2 * i] * 16 + digits[2 * i + 1]);
  };
  return Rgba{channel(0), channel(1), channel(2), 255};
}

}  // namespace norvanta::pdf::raster
