#pragma once
// Tables generated at build time (gen_standard_font_data.py): the glyph list, the built-in
// encodings of the standard fonts and their glyph widths. Only the text layer reads them;
// everyone else uses standard_fonts.hpp, glyph_names.hpp and encoding.hpp.
#include <cstddef>

namespace norvanta::pdf::text::data {

struct GlyphCode {
  const char* name;
  char32_t code;
};
struct CodeGlyph {
  char32_t code;
  const char* name;
};
struct GlyphWidth {
  const char* name;
  int width;  // 1/1000 em
};
struct FontWidths {
  const char* name;
  const GlyphWidth* widths;  // sorted by name
  std::size_t size;
};

extern const GlyphCode kGlyphList[];  // sorted by name
extern const std::size_t kGlyphListSize;
extern const CodeGlyph kPreferredNames[];  // sorted by code point
extern const std::size_t kPreferredNamesSize;
extern const char* const kStandardEncoding[256];
extern const char* const kSymbolEncoding[256];
extern const char* const kZapfDingbatsEncoding[256];
extern const FontWidths kFontWidths[14];  // in the order of StandardFont

}  // namespace norvanta::pdf::text::data
