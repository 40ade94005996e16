#pragma once
// The standard fonts that generated appearances use: Helvetica in WinAnsiEncoding for text,
// ZapfDingbats for check marks. Widths are Helvetica's (1/1000 em), so texts can be measured
// without any font file.
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::form {

// Helvetica's ascender and descender, 1/1000 em.
inline constexpr double kHelveticaAscent = 718;
inline constexpr double kHelveticaDescent = -207;

// Width of a WinAnsi code in Helvetica (1/1000 em); codes without a glyph count as a blank.
double HelveticaWidth(unsigned char code);
// Width of WinAnsi-encoded text in Helvetica, 1/1000 em. A sum of whole units, so exact: widths
// of pieces add up to the width of the whole.
double HelveticaTextUnits(std::string_view winansi);
// Width of WinAnsi-encoded text in Helvetica at `size` points.
double HelveticaTextWidth(std::string_view winansi, double size);

// UTF-8 text in WinAnsiEncoding; characters the encoding lacks become "?".
std::string EncodeWinAnsi(std::string_view utf8);

// A direct Type1 font dictionary for a standard font; with `win_ansi` it carries
// /Encoding /WinAnsiEncoding (not for symbolic fonts such as ZapfDingbats).
QPDFObjectHandle StandardFontDict(std::string_view base_font, bool win_ansi);

}  // namespace norvanta::pdf::form
