// CMaps and fonts. The input is "ToUnicode map\ncodes\ntext". Code lengths stay within the
// bytes; a composite font with the map decodes the codes it encodes a (UTF-8) text to back to
// that text when it could encode all of it.
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "fuzz_support.hpp"
#include "pdf/text/cmap.hpp"
#include "pdf/text/font.hpp"
#include "pdf_page_support.hpp"
#include "platform/encoding/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using pdf::text::CMap;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  const std::string_view codes = fields[1], text = fields[2];
  const CMap cmap = CMap::Parse(fields[0]);
  for (std::size_t pos = 0; pos < codes.size();) {
    const std::size_t length = cmap.CodeLength(codes, pos, 2);
    fuzz::Require(length >= 1 && length <= codes.size() - pos, "a code lies within the bytes");
    std::uint32_t code = 0;
    for (std::size_t i = 0; i < length && i < 4; ++i) code = code << 8 | static_cast<std::uint8_t>(codes[pos + i]);
    (void)cmap.Unicode(code, length);
    (void)cmap.Cid(code, length);
    pos += length;
  }
  std::u32string chars;
  for (std::size_t pos = 0; pos < text.size();) chars += encoding::NextCodePoint(text, pos);
  (void)cmap.CodeFor(chars);
  const bool utf8 = encoding::ToUtf8(chars) == text;

  auto q = fuzz::OnePageDocument(fields[0], "");
  QPDFObjectHandle fonts =
      QPDFPageDocumentHelper(*q).getAllPages().front().getObjectHandle().getKey("/Resources").getKey("/Font");
  for (const char* name : {"/F1", "/F2", "/F3"}) {
    const auto font = pdf::text::Font::Load(fonts.getKey(name));
    std::size_t decoded = 0;
    for (const auto& glyph : font.Decode(codes)) decoded += glyph.code.size();
    fuzz::Require(decoded == codes.size(), "decoding covers every byte", name);
    bool complete = true;
    const std::string encoded = font.Encode(text, &complete);
    if (!complete || !utf8 || std::string_view(name) != "/F3") continue;
    std::string shown;
    for (const auto& glyph : font.Decode(encoded)) shown += glyph.text;
    fuzz::Require(shown == text, "encoded text decodes back", std::string(text) + " -> " + shown);
  }
  return 0;
}
