/*
 * Measures and encodes text for Helvetica and builds font dictionaries. Text goes through
 * EncodeWinAnsi first, because the width functions read each byte as one WinAnsi code; given
 * UTF-8, they would count every byte of a multi-byte character.
 */
#include "pdf/form/standard_font.hpp"

#include <array>

#include <qpdf/QUtil.hh>

#include "pdf/text/encoding.hpp"
#include "pdf/text/standard_fonts.hpp"

namespace norvanta::pdf::form {

namespace {

// Helvetica widths of the WinAnsi codes, from the standard-font metrics; codes without a glyph
// count as a blank.
const std::array<double, 256>& HelveticaWinAnsiWidths() {
  // Built on the first call and shared afterwards, so glyph names are looked up once per code.
  static const std::array<double, 256> widths = [] {
    std::array<double, 256> out{};
    const double space = text::StandardGlyphWidth(text::StandardFont::Helvetica, "space").value_or(278);
    for (int code = 0; code < 256; ++code) {
      const std::string name =
          code < 32 ? std::string()
                    : text::EncodingGlyphName(text::BaseEncoding::WinAnsi, static_cast<unsigned char>(code));
      out[code] = name.empty() ? space : text::StandardGlyphWidth(text::StandardFont::Helvetica, name).value_or(space);
    }
    return out;
  }();
  return widths;
}

}  // namespace

double HelveticaWidth(unsigned char code) { return HelveticaWinAnsiWidths()[code]; }

double HelveticaTextUnits(std::string_view winansi) {
  double units = 0;
  // Where char is signed, code 233 arrives as -23; without the cast it wouldn't map back to its
  // own table entry by design.
  for (char c : winansi) units += HelveticaWidth(static_cast<unsigned char>(c));
  return units;
}

// Scaling comes after the sum: four blanks of 278 units at 12 points give 1112 * 12 / 1000 =
// 13.344.
double HelveticaTextWidth(std::string_view winansi, double size) { return HelveticaTextUnits(winansi) * size / 1000.0; }

std::string EncodeWinAnsi(std::string_view utf8) { return QUtil::utf8_to_win_ansi(std::string(utf8), '?'); }

QPDFObjectHandle StandardFontDict(std::string_view base_font, bool win_ansi) {
  QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
  font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
  font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/" + std::string(base_font)));
  if (win_ansi) font.replaceKey("/Encoding", QPDFObjectHandle::newName("/WinAnsiEncoding"));
  return font;
}

}  // namespace norvanta::pdf::form
