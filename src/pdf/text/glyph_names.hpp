#pragma once
// Glyph names as fonts and /Differences arrays give them, and the characters they stand for.
#include <string>
#include <string_view>

namespace norvanta::pdf::text {

// The characters a glyph name stands for, after the glyph list's rules: a suffix after the
// first "." is dropped ("a.sc"), parts joined by "_" are read one by one ("f_i"), and
// "uniXXXX..." (groups of four hex digits) and "uXXXX" to "uXXXXXX" name code points directly.
// Empty when the name means nothing known (".notdef", "g123").
std::u32string GlyphUnicode(std::string_view glyph_name);

// The usual glyph name of a character; empty when the glyph list has none.
std::string_view GlyphNameOf(char32_t c);

}  // namespace norvanta::pdf::text
