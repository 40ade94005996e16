#pragma once
// The single-byte encodings that simple fonts build on: StandardEncoding, WinAnsiEncoding,
// MacRomanEncoding, PDFDocEncoding, and the built-in encodings of Symbol and ZapfDingbats.
#include <optional>
#include <string>
#include <string_view>

namespace norvanta::pdf::text {

enum class BaseEncoding { Standard, WinAnsi, MacRoman, PDFDoc, Symbol, ZapfDingbats };

// "/WinAnsiEncoding", "/MacRomanEncoding", "/StandardEncoding", "/PDFDocEncoding" (with or
// without the "/"); none for any other name.
std::optional<BaseEncoding> BaseEncodingNamed(std::string_view name);

// The glyph name a code stands for; empty when the encoding leaves the code unused.
std::string EncodingGlyphName(BaseEncoding encoding, unsigned char code);

// The characters a code stands for; empty when the encoding leaves the code unused.
std::u32string EncodingUnicode(BaseEncoding encoding, unsigned char code);

}  // namespace norvanta::pdf::text
