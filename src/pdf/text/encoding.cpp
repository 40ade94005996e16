/*
 * Tells which glyph name and which characters a base encoding gives to a one-byte code. Standard,
 * Symbol and ZapfDingbats are looked up in name tables, and their characters follow from the name.
 * WinAnsi, MacRoman and PDFDoc go the other way: qpdf converts the code to a character, and the
 * name follows from that. An empty result means an unused code or, for a name, a character the
 * glyph names don't cover.
 */
#include "pdf/text/encoding.hpp"

#include <qpdf/QUtil.hh>

#include "pdf/text/glyph_names.hpp"
#include "pdf/text/standard_font_data.hpp"
#include "platform/encoding/utf8.hpp"

namespace norvanta::pdf::text {

namespace {

// qpdf gives a few accents as combining characters; the encodings name the spacing forms.
char32_t SpacingAccent(char32_t c) {
  // U+0301, the combining acute, becomes U+00B4, so the name lookup in EncodingGlyphName starts
  // from the spacing form.
  switch (c) {
    case 0x0301:
      return 0x00B4;
    case 0x0303:
      return 0x02DC;
    case 0x0304:
      return 0x00AF;
    case 0x0306:
      return 0x02D8;
    case 0x0307:
      return 0x02D9;
    case 0x0308:
      return 0x00A8;
    case 0x030A:
      return 0x02DA;
    case 0x030B:
      return 0x02DD;
    case 0x0327:
      return 0x00B8;
    case 0x0328:
      return 0x02DB;
    default:
      return c;
  }
}

std::string QpdfConverted(BaseEncoding encoding, unsigned char code);

// A code of the encodings that qpdf converts, as UTF-8; empty for unused codes.
std::string QpdfDecoded(BaseEncoding encoding, unsigned char code) {
  std::string utf8 = QpdfConverted(encoding, code);
  size_t pos = 0;
  if (utf8.empty()) return utf8;
  char32_t c = encoding::NextCodePoint(utf8, pos);
  // A replacement character counts as an unused code, so it doesn't end up in a font's text.
  if (c == 0xFFFD) return {};
  std::string out;
  encoding::AppendUtf8(out, SpacingAccent(c));
  return out;
}

std::string QpdfConverted(BaseEncoding encoding, unsigned char code) {
  const std::string byte(1, static_cast<char>(code));
  switch (encoding) {
    case BaseEncoding::WinAnsi:
      // Codes below 32, 127 and the five holes of the 0x80 row carry no glyph.
      if (code < 32 || code == 127 || code == 0x81 || code == 0x8D || code == 0x8F || code == 0x90 || code == 0x9D) {
        return {};
      }
      return QUtil::win_ansi_to_utf8(byte);
    case BaseEncoding::MacRoman:
      if (code < 32 || code == 127) return {};
      return QUtil::mac_roman_to_utf8(byte);
    case BaseEncoding::PDFDoc:
      // Codes 24 to 31 are let through here, unlike above: PDFDocEncoding has spacing accents
      // there, such as the breve at 24.
      if (code < 24 || code == 127 || code == 0x9F || code == 0xAD) return {};
      return QUtil::pdf_doc_to_utf8(byte);
    default:
      return {};
  }
}

const char* BuiltinName(BaseEncoding encoding, unsigned char code) {
  switch (encoding) {
    case BaseEncoding::Standard:
      // The code is an unsigned char, so the index stays within 0 to 255. Both callers check the
      // entry for null.
      return data::kStandardEncoding[code];
    case BaseEncoding::Symbol:
      return data::kSymbolEncoding[code];
    case BaseEncoding::ZapfDingbats:
      return data::kZapfDingbatsEncoding[code];
    default:
      return nullptr;
  }
}

bool FromTable(BaseEncoding encoding) {
  return encoding == BaseEncoding::Standard || encoding == BaseEncoding::Symbol ||
         encoding == BaseEncoding::ZapfDingbats;
}

}  // namespace

std::optional<BaseEncoding> BaseEncodingNamed(std::string_view name) {
  if (name.starts_with('/')) name.remove_prefix(1);
  if (name == "WinAnsiEncoding") return BaseEncoding::WinAnsi;
  if (name == "MacRomanEncoding") return BaseEncoding::MacRoman;
  if (name == "StandardEncoding") return BaseEncoding::Standard;
  if (name == "PDFDocEncoding") return BaseEncoding::PDFDoc;
  // Symbol and ZapfDingbats can't be asked for by name; LoadSimple picks them from the base font.
  return std::nullopt;
}

std::string EncodingGlyphName(BaseEncoding encoding, unsigned char code) {
  if (FromTable(encoding)) {
    const char* name = BuiltinName(encoding, code);
    return name == nullptr ? std::string() : std::string(name);
  }
  // The PDF encodings name the non-breaking space and the soft hyphen like their plain forms.
  if (encoding == BaseEncoding::WinAnsi && code == 0xA0) return "space";
  if (encoding == BaseEncoding::WinAnsi && code == 0xAD) return "hyphen";
  std::string utf8 = QpdfDecoded(encoding, code);
  if (utf8.empty()) return {};
  size_t pos = 0;
  // A code can have a character and still get an empty name here, when GlyphNameOf doesn't list
  // the character.
  return std::string(GlyphNameOf(encoding::NextCodePoint(utf8, pos)));
}

std::u32string EncodingUnicode(BaseEncoding encoding, unsigned char code) {
  if (FromTable(encoding)) {
    const char* name = BuiltinName(encoding, code);
    return name == nullptr ? std::u32string() : GlyphUnicode(name);
  }
  // Codes 0xA0 and 0xAD have no special case here: only their names take the plain forms, their
  // characters stay as converted.
  std::string utf8 = QpdfDecoded(encoding, code);
  std::u32string out;
  size_t pos = 0;
  while (pos < utf8.size()) out += encoding::NextCodePoint(utf8, pos);
  return out;
}

}  // namespace norvanta::pdf::text
