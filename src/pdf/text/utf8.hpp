#pragma once
// UTF-8 text as code points, for the text layer. Bytes that are no valid UTF-8 read as U+FFFD,
// one byte at a time, so reading always advances.
#include <string>
#include <string_view>

namespace norvanta::pdf::text {

// The code point at `pos`, moving `pos` past it.
char32_t NextCodePoint(std::string_view utf8, size_t& pos);

void AppendUtf8(std::string& out, char32_t c);
std::string ToUtf8(std::u32string_view text);

}  // namespace norvanta::pdf::text
