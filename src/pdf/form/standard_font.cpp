#include "pdf/form/standard_font.hpp"

#include <array>

#include <qpdf/QUtil.hh>

namespace norvanta::pdf::form {

namespace {

// Helvetica widths of WinAnsi codes 32 to 255 (0: no glyph).
constexpr std::array<short, 224> kHelveticaWidths = {
    278,  278, 355, 556, 556, 889,  667,  191,  333, 333,  389, 584, 278,  333, 278, 278,  //  32
    556,  556, 556, 556, 556, 556,  556,  556,  556, 556,  278, 278, 584,  584, 584, 556,  //  48
    1015, 667, 667, 722, 722, 667,  611,  778,  722, 278,  500, 667, 556,  833, 722, 778,  //  64
    667,  778, 722, 667, 611, 722,  667,  944,  667, 667,  611, 278, 278,  278, 469, 556,  //  80
    333,  556, 556, 500, 556, 556,  278,  556,  556, 222,  222, 500, 222,  833, 556, 556,  //  96
    556,  556, 333, 500, 278, 556,  500,  722,  500, 500,  500, 334, 260,  334, 584, 0,    // 112
    556,  0,   222, 556, 333, 1000, 556,  556,  333, 1000, 667, 333, 1000, 0,   611, 0,    // 128
    0,    222, 222, 333, 333, 350,  556,  1000, 333, 1000, 500, 333, 944,  0,   500, 667,  // 144
    278,  333, 556, 556, 556, 556,  260,  556,  333, 737,  370, 556, 584,  333, 737, 333,  // 160
    400,  584, 333, 333, 333, 556,  537,  278,  333, 333,  365, 556, 834,  834, 834, 611,  // 176
    667,  667, 667, 667, 667, 667,  1000, 722,  667, 667,  667, 667, 278,  278, 278, 278,  // 192
    722,  722, 778, 778, 778, 778,  778,  584,  778, 722,  722, 722, 722,  667, 667, 611,  // 208
    556,  556, 556, 556, 556, 556,  889,  500,  556, 556,  556, 556, 278,  278, 278, 278,  // 224
    556,  556, 556, 556, 556, 556,  556,  584,  611, 556,  556, 556, 556,  500, 556, 500,  // 240
};

}  // namespace

double HelveticaWidth(unsigned char code) {
  if (code < 32) return kHelveticaWidths[0];
  short w = kHelveticaWidths[code - 32];
  return w == 0 ? kHelveticaWidths[0] : w;
}

double HelveticaTextUnits(std::string_view winansi) {
  double units = 0;
  for (char c : winansi) units += HelveticaWidth(static_cast<unsigned char>(c));
  return units;
}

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
