/*
 * Decodes one code point: the lead byte gives the length, the first bits and the smallest value
 * allowed at that length, then each continuation byte adds six bits. On failure rune may hold a
 * partial value.
 */
#include "claims/claim/utf8.hpp"

#include <cstdint>

namespace norvanta::claims::claim {

std::size_t DecodeRune(std::string_view text, std::size_t pos, char32_t& rune) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xe0) == 0xc0) {
    len = 2, rune = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, rune = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked first, so the loop cannot read past the text.
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    std::uint8_t b = byte(pos + i);
    if ((b & 0xc0) != 0x80) return 0;
    rune = (rune << 6) | (b & 0x3f);
  }
  // The bytes C1 81 would give 0x41, below the two-byte minimum 0x80.
  if (rune < min || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return 0;
  return len;
}

}  // namespace norvanta::claims::claim
