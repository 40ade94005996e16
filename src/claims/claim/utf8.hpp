#pragma once
// Reading UTF-8 text one code point at a time.
#include <cstddef>
#include <string_view>

namespace norvanta::claims::claim {

// Decodes the code point at text[pos] (pos < text.size()) into rune and returns its length in
// bytes, or 0 when the bytes there are not valid UTF-8 (overlong forms, surrogates, values
// above U+10FFFF and truncated sequences included).
std::size_t DecodeRune(std::string_view text, std::size_t pos, char32_t& rune);

}  // namespace norvanta::claims::claim
