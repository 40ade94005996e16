/*
 * Tests how bytes shown by a PDF font become text and widths, and how text becomes bytes again.
 * The lower layers come first, called directly: encodings, glyph names, standard metrics and
 * CMaps. The TextFont tests then load whole font dictionaries, which draw on those layers, and
 * check Decode against Encode. Tables give widths in thousandths of the font size, while a glyph's
 * advance is a fraction of it, so 556 is seen as 0.556.
 */
#include <gtest/gtest.h>

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/text/cmap.hpp"
#include "pdf/text/encoding.hpp"
#include "pdf/text/font.hpp"
#include "pdf/text/glyph_names.hpp"
#include "pdf/text/standard_fonts.hpp"

namespace norvanta::pdf::text {
namespace {

// A glyph with no text shows as "?", so an unmapped code stays visible in a comparison instead of
// vanishing.
std::string Text(const Font& font, std::string_view bytes) {
  std::string out;
  for (const Glyph& g : font.Decode(bytes)) out += g.text.empty() ? "?" : g.text;
  return out;
}

TEST(TextEncoding, BaseEncodingsGiveTheirCharacters) {
  struct Case {
    BaseEncoding encoding;
    unsigned char code;
    std::u32string text;
    std::string glyph;
  } cases[] = {
      {BaseEncoding::WinAnsi, 0x80, U"\u20AC", "Euro"},
      {BaseEncoding::WinAnsi, 0x41, U"A", "A"},
      {BaseEncoding::WinAnsi, 0x81, U"", ""},
      {BaseEncoding::WinAnsi, 0xA0, U"\u00A0", "space"},
      {BaseEncoding::MacRoman, 0x8A, U"\u00E4", "adieresis"},
      {BaseEncoding::Standard, 0x27, U"\u2019", "quoteright"},
      {BaseEncoding::Standard, 0xAE, U"\uFB01", "fi"},
      {BaseEncoding::Standard, 0xC1, U"`", "grave"},
      {BaseEncoding::PDFDoc, 0x92, U"\u2122", "trademark"},
      {BaseEncoding::Symbol, 'a', U"\u03B1", "alpha"},
      {BaseEncoding::ZapfDingbats, 0x21, U"", "a1"},
      // Accents are the spacing characters, not combining ones; MacRoman has no "notequal".
      {BaseEncoding::WinAnsi, 0x98, U"\u02DC", "tilde"},
      {BaseEncoding::MacRoman, 0xAB, U"\u00B4", "acute"},
      {BaseEncoding::MacRoman, 0xFB, U"\u02DA", "ring"},
      {BaseEncoding::MacRoman, 0xAD, U"", ""},
  };
  for (const Case& c : cases) {
    // The cast makes the trace print the code as a number and not as a raw character.
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(EncodingUnicode(c.encoding, c.code), c.text);
    EXPECT_EQ(EncodingGlyphName(c.encoding, c.code), c.glyph);
  }
}

// The cases pair each rule with its limits: "a.sc" loses what follows the dot, "f_i" is joined
// from its parts, and "uni00410042" is read four digits at a time as A and B. Lower-case digits
// ("uni20ac") and a lone surrogate ("uniD800") give no text.
TEST(TextEncoding, GlyphNamesFollowTheGlyphListRules) {
  struct Case {
    std::string name;
    std::u32string text;
  } cases[] = {
      {"eacute", U"\u00E9"},     {"a.sc", U"a"},   {"f_i", U"fi"},   {"uni20AC", U"\u20AC"}, {"uni00410042", U"AB"},
      {"u1F600", U"\U0001F600"}, {"uni20ac", U""}, {".notdef", U""}, {"g123", U""},          {"uniD800", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(GlyphUnicode(c.name), c.text) << c.name;
  EXPECT_EQ(GlyphNameOf(U'\u00E9'), "eacute");
  EXPECT_EQ(GlyphNameOf(U'A'), "A");
}

TEST(TextStandardFonts, WidthsAndNamesOfTheFourteenFonts) {
  EXPECT_EQ(StandardGlyphWidth(StandardFont::Helvetica, "A"), 667);
  EXPECT_EQ(StandardGlyphWidth(StandardFont::HelveticaBold, "A"), 722);
  EXPECT_EQ(StandardGlyphWidth(StandardFont::TimesRoman, "A"), 722);
  EXPECT_EQ(StandardGlyphWidth(StandardFont::TimesItalic, "f"), 278);
  EXPECT_EQ(StandardGlyphWidth(StandardFont::CourierBoldOblique, "W"), 600);
  EXPECT_EQ(StandardGlyphWidth(StandardFont::Symbol, "alpha"), 631);
  EXPECT_EQ(StandardGlyphWidth(StandardFont::ZapfDingbats, "a1"), 974);
  EXPECT_FALSE(StandardGlyphWidth(StandardFont::Helvetica, "nosuchglyph"));
  EXPECT_EQ(StandardCharWidth(StandardFont::Helvetica, U'\u20AC'), 556);
  EXPECT_EQ(StandardCharWidth(StandardFont::Symbol, U'\u03B1'), 631);
  // Widths are summed without kerning: (667 + 667) / 1000 * 10 points = 13.34.
  EXPECT_DOUBLE_EQ(StandardTextWidth(StandardFont::Helvetica, "AV", 10), (667 + 667) / 100.0);

  struct Case {
    std::string base_font;
    std::optional<StandardFont> font;
  } names[] = {
      {"/Helvetica", StandardFont::Helvetica},
      {"ABCDEF+Times-Bold", StandardFont::TimesBold},
      {"Arial,BoldItalic", StandardFont::HelveticaBoldOblique},
      {"TimesNewRomanPS-ItalicMT", StandardFont::TimesItalic},
      {"CourierNew", StandardFont::Courier},
      {"ZapfDingbats", StandardFont::ZapfDingbats},
      {"LiberationSans", std::nullopt},
      {"Arial-Narrow", std::nullopt},
  };
  // A leading slash and a subset prefix up to "+" don't count, and style words after a comma or
  // hyphen choose the face. A name outside the known families gives nothing, even where it begins
  // like one, as "Arial-Narrow" does.
  for (const Case& c : names) EXPECT_EQ(StandardFontNamed(c.base_font), c.font) << c.base_font;
  EXPECT_EQ(StandardFontMetrics(StandardFont::TimesRoman).ascent, 683);
}

TEST(TextCMap, ReadsCodeSpacesCharactersAndRanges) {
  const std::string data =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "2 begincodespacerange <00> <7F> <8000> <FFFF> endcodespacerange\n"
      "3 beginbfchar <41> <0058> <8001> <D83DDE00> <42> <00660069> endbfchar\n"
      "2 beginbfrange <61> <63> <0041> <8100> <8102> [<03B1> <03B2> <03B3>] endbfrange\n"
      "1 begincidrange <8000> <80FF> 100 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  CMap map = CMap::Parse(data);
  // At position 0 the byte 41 lies in the one-byte range 00 to 7F. At position 1 the bytes 80 01
  // lie in the two-byte range 8000 to FFFF.
  EXPECT_EQ(map.CodeLength("\x41\x80\x01", 0, 2), 1u);
  EXPECT_EQ(map.CodeLength("\x41\x80\x01", 1, 2), 2u);
  EXPECT_EQ(map.Unicode(0x41, 1), U"X");
  // The target D83D DE00 is a UTF-16 surrogate pair and must be joined into one character.
  EXPECT_EQ(map.Unicode(0x8001, 2), U"\U0001F600");
  EXPECT_EQ(map.Unicode(0x42, 1), U"fi");
  // A range with a single target counts on from it: 63 is two past 61, so the text is two past
  // U+0041, which is C. A range with a list takes the entry at the same index, as 8101 does below.
  EXPECT_EQ(map.Unicode(0x63, 1), U"C");
  EXPECT_EQ(map.Unicode(0x8101, 2), U"\u03B2");
  EXPECT_FALSE(map.Unicode(0x64, 1));
  // The length is part of the code: 41 as one byte is mapped, the same number as two bytes is not.
  EXPECT_FALSE(map.Unicode(0x41, 2));
  // 8010 is 16 past the start of the range, so the CID is 100 + 16.
  EXPECT_EQ(map.Cid(0x8010, 2), 116u);
  // The reverse lookup has to search ranges as well: B is the second text of the range from 61, so
  // its code is 62, one byte long.
  auto code = map.CodeFor(U"B");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->first, 0x62u);
  EXPECT_EQ(code->second, 1u);
  // Damaged input never fails; what can be read is kept.
  CMap broken = CMap::Parse("1 beginbfchar <41> endbfchar <zz beginbfrange [ <01> endbfrange");
  // The entry for 41 has no target before endbfchar, so it maps nothing.
  EXPECT_FALSE(broken.Unicode(0x41, 1));
}

// Holds the document that the parsed dictionaries and streams belong to. SetUp must call emptyPDF
// before a test makes objects, and the handles are used only within the test, while q_ is alive.
// Each test gets its own fixture object, so no font data carries over.
class TextFont : public ::testing::Test {
 protected:
  QPDFObjectHandle Parse(const std::string& text) { return QPDFObjectHandle::parse(&q_, text); }
  QPDFObjectHandle Stream(const std::string& data) { return QPDFObjectHandle::newStream(&q_, data); }
  void SetUp() override { q_.emptyPDF(); }
  QPDF q_;
};

TEST_F(TextFont, SimpleFontWithDifferencesAndStandardWidths) {
  // No /Widths: the standard widths by glyph name, including the names /Differences sets.
  Font font =
      Font::Load(Parse("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
                       "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences [1 /fi /eacute 65 /Omega] >> >>"));
  // The codes are 1, 2, 65, 66 and a blank. /Differences counts up from each number it gives, so 1
  // is fi, 2 is eacute and 65 is Omega, while 66 and 32 keep their WinAnsi meaning.
  auto glyphs = font.Decode("\x01\x02\x41\x42 ");
  ASSERT_EQ(glyphs.size(), 5u);
  EXPECT_EQ(glyphs[1].text, "\u00E9");
  // By the Adobe glyph list the name Omega reads as the ohm sign U+2126, not as the Greek letter
  // U+03A9.
  EXPECT_EQ(glyphs[2].text, "\u2126");
  EXPECT_EQ(glyphs[3].text, "B");
  EXPECT_DOUBLE_EQ(glyphs[0].advance, 0.556);
  EXPECT_DOUBLE_EQ(glyphs[1].advance, 0.444);
  EXPECT_DOUBLE_EQ(glyphs[3].advance, 0.667);
  EXPECT_TRUE(glyphs[4].word_space);
  EXPECT_DOUBLE_EQ(font.Ascent(), 0.683);
  bool complete = false;
  // WinAnsi has é at E9 too, but the code from /Differences is the one expected.
  EXPECT_EQ(font.Encode("B\u00E9x", &complete), "B\x02x");
  EXPECT_TRUE(complete);
  // A character the font has no code for is left out of the bytes, and the flag is how the caller
  // learns of it.
  EXPECT_EQ(font.Encode("B\u4E2D", &complete), "B");
  EXPECT_FALSE(complete);
  // The ligature reads as its letters and is written back as one code.
  EXPECT_EQ(glyphs[0].text, "fi");
  // Two characters go into one code here, so the encoder must try the longer text "fi" before a
  // lone "f".
  EXPECT_EQ(font.Encode("fix", &complete), "\x01x");
}

TEST_F(TextFont, WidthsToUnicodeAndDescriptorMetrics) {
  QPDFObjectHandle dict = Parse(
      "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Custom /FirstChar 65 /LastChar 66 /Widths [500 600] "
      "/FontDescriptor << /Ascent 900 /Descent 200 /MissingWidth 250 >> >>");
  dict.replaceKey("/ToUnicode", Stream("1 begincodespacerange <00> <FF> endcodespacerange "
                                       "1 beginbfchar <41> <0416> endbfchar"));
  Font font = Font::Load(dict);
  auto glyphs = font.Decode("ABC");
  // The map covers code 41 only; B and C still get text, from the font's encoding.
  EXPECT_EQ(Text(font, "ABC"), "\u0416BC");
  EXPECT_DOUBLE_EQ(glyphs[0].advance, 0.5);
  EXPECT_DOUBLE_EQ(glyphs[1].advance, 0.6);
  // /Widths ends at code 66, so C, code 67, takes /MissingWidth: 250 / 1000.
  EXPECT_DOUBLE_EQ(glyphs[2].advance, 0.25);
  EXPECT_DOUBLE_EQ(font.Ascent(), 0.9);
  EXPECT_DOUBLE_EQ(font.Descent(), -0.2);  // a positive descent is read as negative
  EXPECT_EQ(font.Encode("\u0416"), "A");
}

// /FirstChar is the document's number, as large or as small as an integer goes: codes outside
// the /Widths it starts take the missing width.
TEST_F(TextFont, FirstCharAtTheIntegersEnds) {
  // With /FirstChar 64, code 65 is at index 1 and takes 600. With the lowest 64-bit number, 65
  // minus /FirstChar no longer fits in 64 bits, and with -2147483648 it no longer fits in 32, so a
  // plain subtraction could overflow or land on a wrong index.
  const struct {
    const char* first;
    double advance_a;  // of code 65
  } cases[] = {
      {"64", 0.6},
      {"-9223372036854775808", 0.25},
      {"9223372036854775807", 0.25},
      {"-2147483648", 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Font font = Font::Load(Parse(std::string("<< /Type /Font /Subtype /TrueType /BaseFont /Custom /FirstChar ") +
                                 c.first + " /Widths [500 600] /FontDescriptor << /MissingWidth 250 >> >>"));
    auto glyphs = font.Decode("A");
    ASSERT_EQ(glyphs.size(), 1u);
    EXPECT_DOUBLE_EQ(glyphs[0].advance, c.advance_a);
  }
}

TEST_F(TextFont, CompositeIdentityFonts) {
  // /W mixes its two forms: "3 [250 260]" gives CIDs 3 and 4 a width each, and "10 20 400" gives
  // one width to CIDs 10 through 20. Others take /DW, 700.
  QPDFObjectHandle dict = Parse(
      "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-H /DescendantFonts [<< /Type /Font "
      "/Subtype /CIDFontType2 /DW 700 /W [3 [250 260] 10 20 400] >>] >>");
  dict.replaceKey("/ToUnicode", Stream("1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                       "2 beginbfrange <0003> <0004> <0041> <000A> <000A> <4E2D> endbfrange"));
  Font font = Font::Load(dict);
  // The length is given because the bytes contain zeros, at which a plain literal would end. They
  // make the codes 3, 4, 10 and 48.
  auto glyphs = font.Decode(std::string("\x00\x03\x00\x04\x00\x0A\x00\x30", 8));
  ASSERT_EQ(glyphs.size(), 4u);
  EXPECT_EQ(glyphs[0].text, "A");
  EXPECT_EQ(glyphs[1].text, "B");
  EXPECT_EQ(glyphs[2].text, "\u4E2D");
  // Code 48 is outside the map: it has no text, but still yields a glyph with an advance, so what
  // follows it keeps its place.
  EXPECT_EQ(glyphs[3].text, "");
  EXPECT_DOUBLE_EQ(glyphs[0].advance, 0.25);
  EXPECT_DOUBLE_EQ(glyphs[1].advance, 0.26);
  EXPECT_DOUBLE_EQ(glyphs[2].advance, 0.4);
  EXPECT_DOUBLE_EQ(glyphs[3].advance, 0.7);
  EXPECT_FALSE(font.Vertical());
  EXPECT_EQ(font.Encode("B\u4E2D"), std::string("\x00\x04\x00\x0A", 4));

  // A damaged map that lists 1-byte codes for a 2-byte encoding: those codes would be read back
  // two at a time as other glyphs, so they are not used.
  QPDFObjectHandle damaged = dict.shallowCopy();
  // The copy has its own top-level dictionary, so dict keeps its good map for the vertical case
  // below.
  damaged.replaceKey("/ToUnicode", Stream("1 begincodespacerange <00> <FF> endcodespacerange "
                                          "2 beginbfchar <61> <0061> <62> <0062> endbfchar"));
  // Starts as true so that the check below proves Encode cleared it.
  bool complete = true;
  EXPECT_EQ(Font::Load(damaged).Encode("ab", &complete), "");
  EXPECT_FALSE(complete);

  // A map that gives one code two texts: the code is only used for the text it reads back as.
  QPDFObjectHandle twice = dict.shallowCopy();
  twice.replaceKey("/ToUnicode", Stream("1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                        "2 beginbfchar <0005> <00E9> <0005> <A000> endbfchar"));
  const Font twice_font = Font::Load(twice);
  // Code 5 is listed first for é and then for U+A000, and the later entry is what it decodes to.
  // Writing é as code 5 would therefore show another character, so é is dropped and the result is
  // incomplete.
  const std::string encoded = twice_font.Encode("\u00E9\uA000", &complete);
  std::string decoded;
  for (const auto& glyph : twice_font.Decode(encoded)) decoded += glyph.text;
  EXPECT_EQ(decoded, "\uA000");
  EXPECT_FALSE(complete);

  dict.replaceKey("/Encoding", QPDFObjectHandle::newName("/Identity-V"));
  Font vertical = Font::Load(dict);
  EXPECT_TRUE(vertical.Vertical());
  auto down = vertical.Decode(std::string("\x00\x03", 2));
  ASSERT_EQ(down.size(), 1u);
  // Vertical writing moves down the page and not across it. With no /DW2 in the font the step is
  // the default, one full font size.
  EXPECT_DOUBLE_EQ(down[0].advance, 0);
  EXPECT_DOUBLE_EQ(down[0].vertical, -1.0);
  // An odd last byte is still one code.
  EXPECT_EQ(font.Decode(std::string("\x00\x03\x00", 3)).size(), 2u);
}

}  // namespace
}  // namespace norvanta::pdf::text
