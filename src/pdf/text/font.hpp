#pragma once
// Fonts of a page as the text layer needs them: which characters a string shows, how far each
// glyph advances, how high the glyphs stand, and which codes show a given text.
//
// Simple fonts (Type1, TrueType, Type3) read one byte per glyph: its characters come from the
// font's ToUnicode map, else from the glyph name that /Encoding gives it (a base encoding and
// /Differences; without /Encoding, the built-in encoding of an embedded Type1 program or of
// Symbol and ZapfDingbats, else StandardEncoding). Widths come from /Widths, else from the
// standard-font metrics, else from /MissingWidth. Composite fonts (Type0) read codes after their
// CMap (Identity-H and Identity-V: two bytes, CID = code), characters from ToUnicode and widths
// from the descendant's /W and /DW (vertical advance from /DW2).
//
// Loading never fails: what a font doesn't say (or says badly) falls back as described, so
// text can still be placed even when its characters are unknown.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::text {

struct Glyph {
  std::string code;  // the code's bytes in the string
  std::string text;  // its characters as UTF-8; empty when the font doesn't say
  double advance;    // horizontal advance in text space units for a font size of 1
  double vertical;   // vertical advance (negative: downwards) in the same units; vertical fonts only
  bool word_space;   // a one-byte code 32, to which word spacing applies
};

class Font {
 public:
  // A font dictionary (a page resource under /Font).
  static Font Load(QPDFObjectHandle font);

  std::vector<Glyph> Decode(std::string_view bytes) const;

  // Codes that show UTF-8 text in this font. Characters without a code are left out and
  // `complete` (when given) becomes false.
  std::string Encode(std::string_view utf8, bool* complete = nullptr) const;

  // Ascent and descent in text space units for a font size of 1 (descent negative).
  double Ascent() const;
  double Descent() const;
  bool Vertical() const;

  struct Data;

 private:
  std::shared_ptr<const Data> data_;
};

}  // namespace norvanta::pdf::text
