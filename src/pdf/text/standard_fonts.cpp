/*
 * Maps font names to the standard fonts and measures text from their width tables. A text's width
 * is built up per character: code point to glyph name, glyph name to table entry, then the sum
 * scaled to the font size. The StandardFont value is itself the index into the name table and the
 * width tables, so the order of all three must agree.
 */
#include "pdf/text/standard_fonts.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <qpdf/QUtil.hh>

#include "pdf/text/glyph_names.hpp"
#include "pdf/text/standard_font_data.hpp"
#include "platform/encoding/utf8.hpp"

namespace norvanta::pdf::text {

namespace {

// In the order of StandardFont: the enum value is cast to an index here, and a found index is cast
// back to the enum.
constexpr std::array<std::string_view, 14> kStandardNames = {
    "Courier",     "Courier-Bold",   "Courier-Oblique",   "Courier-BoldOblique",
    "Helvetica",   "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold",     "Times-Italic",      "Times-BoldItalic",
    "Symbol",      "ZapfDingbats",
};

// Other names under which the same faces are used; a style suffix follows after "," or "-".
struct Family {
  std::string_view name;
  StandardFont regular, bold, italic, bold_italic;
};
// The family must match in full, which is why "ArialMT" has its own row. The "Helvetica" row
// serves spellings such as "Helvetica,Bold" that are not among the standard names.
constexpr std::array<Family, 6> kFamilies = {{
    {"Arial", StandardFont::Helvetica, StandardFont::HelveticaBold, StandardFont::HelveticaOblique,
     StandardFont::HelveticaBoldOblique},
    {"ArialMT", StandardFont::Helvetica, StandardFont::HelveticaBold, StandardFont::HelveticaOblique,
     StandardFont::HelveticaBoldOblique},
    {"Helvetica", StandardFont::Helvetica, StandardFont::HelveticaBold, StandardFont::HelveticaOblique,
     StandardFont::HelveticaBoldOblique},
    {"TimesNewRoman", StandardFont::TimesRoman, StandardFont::TimesBold, StandardFont::TimesItalic,
     StandardFont::TimesBoldItalic},
    {"TimesNewRomanPS", StandardFont::TimesRoman, StandardFont::TimesBold, StandardFont::TimesItalic,
     StandardFont::TimesBoldItalic},
    {"CourierNew", StandardFont::Courier, StandardFont::CourierBold, StandardFont::CourierOblique,
     StandardFont::CourierBoldOblique},
}};

// Six capitals, a plus sign and at least one more character, so removing the prefix never leaves
// an empty name.
bool HasSubsetPrefix(std::string_view name) {
  if (name.size() < 8 || name[6] != '+') return false;
  return std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::string_view StandardFontName(StandardFont font) { return kStandardNames[static_cast<size_t>(font)]; }

// Exact names win, then family and style are split: "/ABCDEF+Arial-BoldItalicMT" loses the slash
// and the prefix, and "Arial" with "BoldItalicMT" gives HelveticaBoldOblique.
std::optional<StandardFont> StandardFontNamed(std::string_view base_font) {
  if (base_font.starts_with('/')) base_font.remove_prefix(1);
  if (HasSubsetPrefix(base_font)) base_font.remove_prefix(7);
  for (size_t i = 0; i < kStandardNames.size(); ++i) {
    if (kStandardNames[i] == base_font) return static_cast<StandardFont>(i);
  }
  // Family name, then an optional style after "," or "-".
  size_t cut = base_font.find_first_of(",-");
  std::string_view family = base_font.substr(0, cut);
  std::string_view style = cut == std::string_view::npos ? std::string_view() : base_font.substr(cut + 1);
  if (style.starts_with("PSMT") || style.starts_with("PS")) style.remove_prefix(style.starts_with("PSMT") ? 4 : 2);
  // Removing "PS" can leave a second separator, as in "Arial,PS-Roman"; the exact style
  // comparisons below need it gone.
  if (style.starts_with('-') || style.starts_with(',')) style.remove_prefix(1);
  for (const Family& f : kFamilies) {
    if (f.name != family) continue;
    const bool bold = style.find("Bold") != std::string_view::npos;
    const bool italic =
        style.find("Italic") != std::string_view::npos || style.find("Oblique") != std::string_view::npos;
    // An unknown style such as "Black" gives no font, so the face isn't measured with the regular
    // widths.
    if (!style.empty() && !bold && !italic && style != "Roman" && style != "Regular" && style != "MT") {
      return std::nullopt;
    }
    return bold ? (italic ? f.bold_italic : f.bold) : (italic ? f.italic : f.regular);
  }
  return std::nullopt;
}

VerticalMetrics StandardFontMetrics(StandardFont font) {
  switch (font) {
    case StandardFont::Courier:
    case StandardFont::CourierBold:
    case StandardFont::CourierOblique:
    case StandardFont::CourierBoldOblique:
      return {629, -157};
    case StandardFont::Helvetica:
    case StandardFont::HelveticaBold:
    case StandardFont::HelveticaOblique:
    case StandardFont::HelveticaBoldOblique:
      return {718, -207};
    case StandardFont::Symbol:
      return {1010, -293};
    case StandardFont::ZapfDingbats:
      return {820, -143};
    // The four Times fonts land here, and so would a font newly added to the enum without its own
    // case.
    default:
      return {683, -217};
  }
}

std::optional<double> StandardGlyphWidth(StandardFont font, std::string_view glyph_name) {
  const data::FontWidths& table = data::kFontWidths[static_cast<size_t>(font)];
  const data::GlyphWidth* end = table.widths + table.size;
  // The binary search needs the table sorted by name in byte order. Comparing against a
  // string_view compares characters, not pointers.
  const data::GlyphWidth* it = std::lower_bound(
      table.widths, end, glyph_name, [](const data::GlyphWidth& g, std::string_view n) { return g.name < n; });
  if (it == end || it->name != glyph_name) return std::nullopt;
  return it->width;
}

std::optional<double> StandardCharWidth(StandardFont font, char32_t c) {
  if (font == StandardFont::ZapfDingbats || font == StandardFont::Symbol) {
    // Their glyphs are reached through their built-in encodings.
    const char* const* table = font == StandardFont::Symbol ? data::kSymbolEncoding : data::kZapfDingbatsEncoding;
    for (int code = 0; code < 256; ++code) {
      // Unassigned codes are null and must be tested first. The lowest code whose glyph stands for
      // exactly this one character decides.
      if (table[code] != nullptr && GlyphUnicode(table[code]) == std::u32string(1, c)) {
        return StandardGlyphWidth(font, table[code]);
      }
    }
    return std::nullopt;
  }
  std::string_view name = GlyphNameOf(c);
  if (name.empty()) return std::nullopt;
  return StandardGlyphWidth(font, name);
}

double StandardTextWidth(StandardFont font, std::string_view utf8, double size) {
  double units = 0;
  const double space = StandardGlyphWidth(font, "space").value_or(250);
  size_t pos = 0;
  while (pos < utf8.size()) {
    char32_t c = encoding::NextCodePoint(utf8, pos);
    units += StandardCharWidth(font, c).value_or(space);
  }
  // Widths are in 1/1000 em, so 1200 units at size 10 give 12 points; kerning isn't counted.
  return units * size / 1000.0;
}

}  // namespace norvanta::pdf::text
