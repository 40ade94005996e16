/*
 * Reads and writes UTF-8 by moving bits between a code point and its one to four bytes. DecodeRune
 * does the validation and signals a fault by length 0; NextCodePoint turns that into a replacement
 * character and a one-byte step. Going the other way, ToUtf8 appends code point by code point
 * through AppendUtf8.
 */
#include "platform/encoding/utf8.hpp"

#include <cstdint>

namespace norvanta::encoding {

std::size_t DecodeRune(std::string_view text, std::size_t pos, char32_t& rune) {
  // Goes through an unsigned type because char may be signed, which would break the comparisons
  // and masks.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    rune = b0;
    return 1;
  }
  std::size_t len = 0;
  // The smallest code point that needs this length; a lower result is an overlong form, such as C0
  // 80 for zero.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, rune = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, rune = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (80 to BF) or F8 and above cannot start a sequence.
    return 0;
  }
  // Must come before the loop, which reads up to pos + len - 1.
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 2, 130, 8364, which is U+20AC. On a
    // later failure rune keeps a partial value, so callers must go by the returned length.
    rune = (rune << 6) | (b & 0x3F);
  }
  if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) return 0;
  return len;
}

char32_t NextCodePoint(std::string_view utf8, std::size_t& pos) {
  char32_t rune = 0;
  const std::size_t len = DecodeRune(utf8, pos, rune);
  if (len == 0) {
    // A cut-off E2 82 therefore reads as two replacement characters, one per byte.
    ++pos;
    return kReplacementCharacter;
  }
  pos += len;
  return rune;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the branches below see encodable values and the
  // substitute takes three bytes.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

}  // namespace norvanta::encoding
