#pragma once
// UTF-8 text one code point at a time: the one decoder of the program. A well-formed sequence
// is what Unicode calls one: no overlong forms, no surrogates, nothing above U+10FFFF, nothing
// cut short.
#include <cstddef>
#include <string>
#include <string_view>

namespace norvanta::encoding {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at text[pos] (pos < text.size()) into rune and returns its length in
// bytes, or 0 when the bytes there start no well-formed sequence.
std::size_t DecodeRune(std::string_view text, std::size_t pos, char32_t& rune);

// The code point at `pos`, moving `pos` past it. A byte that starts no well-formed sequence reads
// as U+FFFD and moves one byte, so reading always advances.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);

// Appends the code point as UTF-8; a surrogate or a value above U+10FFFF as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);
std::string ToUtf8(std::u32string_view text);

}  // namespace norvanta::encoding
