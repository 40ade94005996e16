#pragma once
// The 14 standard fonts of PDF: their names, vertical metrics and glyph widths, so that text in
// them can be measured without a font file (for text positions, and for pages drawn in them).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvanta::pdf::text {

enum class StandardFont : std::uint8_t {
  Courier,
  CourierBold,
  CourierOblique,
  CourierBoldOblique,
  Helvetica,
  HelveticaBold,
  HelveticaOblique,
  HelveticaBoldOblique,
  TimesRoman,
  TimesBold,
  TimesItalic,
  TimesBoldItalic,
  Symbol,
  ZapfDingbats,
};

// The font's PostScript name ("Helvetica-Bold").
std::string_view StandardFontName(StandardFont font);

// The standard font a /BaseFont names: the 14 names themselves, a subset prefix ("ABCDEF+")
// removed, and the usual other names of the same faces ("Arial", "TimesNewRoman,Bold",
// "CourierNew-Italic"). None for any other font.
std::optional<StandardFont> StandardFontNamed(std::string_view base_font);

// Ascender and descender (1/1000 em; the descender is negative).
struct VerticalMetrics {
  double ascent;
  double descent;
};
VerticalMetrics StandardFontMetrics(StandardFont font);

// Width of a glyph named as in the font's metrics ("A", "eacute", "a20"), 1/1000 em.
std::optional<double> StandardGlyphWidth(StandardFont font, std::string_view glyph_name);

// Width of a character, 1/1000 em: the glyph of its usual name. None when the font lacks it.
std::optional<double> StandardCharWidth(StandardFont font, char32_t c);

// Width of UTF-8 text at `size` points; characters the font lacks count as its space.
double StandardTextWidth(StandardFont font, std::string_view utf8, double size);

}  // namespace norvanta::pdf::text
