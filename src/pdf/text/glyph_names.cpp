/*
 * Maps glyph names to characters and back. GlyphUnicode cuts the suffix, splits the rest at
 * underscores and has Component look each part up in the glyph list, then read it as a "uni" or
 * "u" name. GlyphNameOf searches a second table by character. Both searches are binary, so
 * kGlyphList must stay sorted by name and kPreferredNames by code.
 */
#include "pdf/text/glyph_names.hpp"

#include <algorithm>
#include <optional>

#include "pdf/text/standard_font_data.hpp"

namespace norvanta::pdf::text {

namespace {

std::optional<char32_t> ListedGlyph(std::string_view name) {
  const data::GlyphCode* end = data::kGlyphList + data::kGlyphListSize;
  const data::GlyphCode* it = std::lower_bound(data::kGlyphList, end, name,
                                               [](const data::GlyphCode& g, std::string_view n) { return g.name < n; });
  if (it == end || it->name != name) return std::nullopt;
  return it->code;
}

std::optional<char32_t> Hex(std::string_view digits) {
  char32_t v = 0;
  for (char c : digits) {
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;  // the rules allow upper-case hex digits only
    }
    // Callers pass at most six digits, so `v` can't overflow.
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

bool Valid(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// One component of a name (no "_").
std::u32string Component(std::string_view part) {
  if (auto listed = ListedGlyph(part)) return std::u32string(1, *listed);
  // "uni00410042" has two groups of four and gives "AB". One bad group makes the whole part empty.
  if (part.starts_with("uni") && part.size() > 3 && (part.size() - 3) % 4 == 0) {
    std::u32string out;
    for (size_t i = 3; i < part.size(); i += 4) {
      auto c = Hex(part.substr(i, 4));
      if (!c || !Valid(*c)) return {};
      out += *c;
    }
    return out;
  }
  if (part.starts_with('u') && part.size() >= 5 && part.size() <= 7) {
    auto c = Hex(part.substr(1));
    if (c && Valid(*c)) return std::u32string(1, *c);
  }
  return {};
}

}  // namespace

std::u32string GlyphUnicode(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  // ".notdef" becomes empty here and so has no characters.
  name = name.substr(0, name.find('.'));
  std::u32string out;
  while (!name.empty()) {
    size_t cut = name.find('_');
    // A part that isn't known adds nothing, while the others still count.
    out += Component(name.substr(0, cut));
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return out;
}

std::string_view GlyphNameOf(char32_t c) {
  const data::CodeGlyph* end = data::kPreferredNames + data::kPreferredNamesSize;
  const data::CodeGlyph* it =
      std::lower_bound(data::kPreferredNames, end, c, [](const data::CodeGlyph& g, char32_t v) { return g.code < v; });
  if (it == end || it->code != c) return {};
  return it->name;
}

}  // namespace norvanta::pdf::text
