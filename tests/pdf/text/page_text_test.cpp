/*
 * Tests the text read from a page and the marks that say where each piece of it lies. The main
 * test builds a corpus with several PDF producers and compares words and boxes with what pdftotext
 * reports, after Words has grouped the marks into words. The other tests use small pages whose
 * offsets, operation numbers and positions can be worked out by hand. Boxes are in page space,
 * with y growing upward, while the tool's y grows downward from the top.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <qpdf/QPDF.hh>

#include "../pdf_test_support.hpp"
#include "pdf/syntax/content_stream.hpp"
#include "pdf/text/encoding.hpp"
#include "pdf/text/page_text.hpp"
#include "pdf/text/standard_fonts.hpp"
#include "text_fixtures.hpp"

namespace norvanta::pdf::text {
namespace {

using test_support::ScratchDir;
using text_test::CollapseWhitespace;

// One word as Words cuts it, ready to be paired by index with a word from pdftotext.
struct OurWord {
  std::string text;
  Rect box;
};

// The page text split at white space, each word with the union of its marks' boxes.
std::vector<OurWord> Words(const PageText& page) {
  std::vector<OurWord> words;
  bool open = false;
  // Moves only forward, so the marks must be in order of their offsets. The inner loop below skips
  // each mark that ends at or before byte i.
  size_t mark = 0;
  for (size_t i = 0; i < page.text.size(); ++i) {
    const char c = page.text[i];
    // A blank only closes the word. The next one opens at the next other byte, so a run of blanks
    // makes no empty words.
    if (c == ' ' || c == '\n') {
      open = false;
      continue;
    }
    if (!open) {
      words.push_back({});
      open = true;
    }
    OurWord& w = words.back();
    w.text += c;
    while (mark < page.marks.size() && page.marks[mark].offset + page.marks[mark].text.size() <= i) ++mark;
    // The byte may lie before the next mark, in text that belongs to none, and then adds nothing
    // to the box.
    if (mark < page.marks.size() && page.marks[mark].offset <= i) {
      const Rect& b = page.marks[mark].bbox;
      // The first byte takes its mark's box whole, so the initial box never enters the union. A
      // character of several bytes meets its mark once per byte, which changes nothing, since the
      // minimum and maximum stay the same.
      if (w.text.size() == 1) {
        w.box = b;
      } else {
        w.box.llx = std::min(w.box.llx, b.llx);
        w.box.lly = std::min(w.box.lly, b.lly);
        w.box.urx = std::max(w.box.urx, b.urx);
        w.box.ury = std::max(w.box.ury, b.ury);
      }
    }
  }
  return words;
}

struct Corpus {
  std::string name;
  std::string pdf;
};

// A page in Nimbus Roman (metrics of Times-Roman), its program embedded as a Type1 font file.
std::string EmbeddedType1Pdf() {
  // Needs the URW base 35 fonts installed at this path.
  const std::string program = test_support::ReadFile("/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1");
  // The clear part ends after "eexec" and the one line break behind it: five characters and one.
  const size_t clear = program.find("eexec") + 6;
  // The closing part of a Type1 program starts with rows of zeros, found here by the first ten in
  // a row.
  const size_t trailer = program.find("0000000000");
  // The doubled backslashes leave octal escapes for the PDF string: codes 1, 2 and 3, which the
  // /Differences below make fi, é and the apostrophe. The line reads "final décor, it’s done".
  std::string pdf = text_test::MakeContentPdf(
      {{"BT /F1 14 Tf 72 700 Td (\\001nal d\\002cor, it\\003s done) Tj 0 -20 Td (Line two) Tj ET"}});
  QPDF q;
  // qpdf reads from this buffer without copying it, so pdf must stay alive and unchanged until the
  // document is written.
  q.processMemoryFile("in", pdf.data(), pdf.size());
  QPDFObjectHandle file = QPDFObjectHandle::newStream(&q, program);
  // The three lengths split the program into its clear, encrypted and closing parts, and must add
  // up to its size.
  file.getDict().replaceKey("/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(clear)));
  file.getDict().replaceKey("/Length2", QPDFObjectHandle::newInteger(static_cast<long long>(trailer - clear)));
  file.getDict().replaceKey("/Length3", QPDFObjectHandle::newInteger(static_cast<long long>(program.size() - trailer)));
  QPDFObjectHandle font = QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+NimbusRoman-Regular /FirstChar 1 /LastChar 122 "
      "/Encoding << /Type /Encoding /Differences [1 /fi /eacute /quoteright] >> "
      "/FontDescriptor << /Type /FontDescriptor /FontName /ABCDEF+NimbusRoman-Regular /Flags 34 "
      "/FontBBox [-168 -281 1000 924] /ItalicAngle 0 /Ascent 683 /Descent -217 /CapHeight 662 /StemV 84 >> >>");
  QPDFObjectHandle widths = QPDFObjectHandle::newArray();
  // /FirstChar is 1, so the entry at index i is the width of code i + 1, and 122 entries reach
  // /LastChar. A code without a glyph still needs an entry, 0, or the later widths would shift.
  for (int code = 1; code <= 122; ++code) {
    const char* names[] = {"fi", "eacute", "quoteright"};
    // Codes 1 to 3 follow /Differences and the others the standard encoding, so the widths agree
    // with the glyphs drawn.
    std::string name = code <= 3 ? names[code - 1] : EncodingGlyphName(BaseEncoding::Standard, code);
    widths.appendItem(QPDFObjectHandle::newInteger(
        static_cast<long long>(StandardGlyphWidth(StandardFont::TimesRoman, name).value_or(0))));
  }
  font.replaceKey("/Widths", widths);
  // getKey returns a handle to the same dictionary, so the change shows in font, which is still a
  // direct object here.
  font.getKey("/FontDescriptor").replaceKey("/FontFile", file);
  QPDFObjectHandle page = q.getAllPages().at(0);
  page.getKey("/Resources").getKey("/Font").replaceKey("/F1", q.makeIndirectObject(font));
  return text_test::WriteQpdf(q);
}

// Each name serves both as file name and as trace label. The directory is needed by the entry that
// is made from PostScript.
std::vector<Corpus> MakeCorpus(const ScratchDir& dir) {
  std::vector<Corpus> corpus;
  // TrueType subsets: a simple font for Latin text, a composite Identity-H font for the rest.
  corpus.push_back({"truetype", text_test::MakeCairoPdf({{20, 50, 12, "Hello ##SIG{\"id\":\"s2\"} Grüße"},
                                                         {20, 80, 10, "Ωμέγα Жук second line"},
                                                         {40, 120, 16, "Big text, with: punctuation."}})});
  // Type1: a standard font without a file, and embedded subsets with their own encodings.
  corpus.push_back({"type1", text_test::MakePostScriptPdf(dir, R"(%!PS
/Times-Roman findfont 14 scalefont setfont
72 720 moveto (Hello ##SIG{"id":"sig1"} world) show
72 700 moveto (Second line) show
/Helvetica-Bold findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall
/Encoding ISOLatin1Encoding def currentdict end /HB exch definefont pop
/HB findfont 12 scalefont setfont
72 680 moveto (Gr\374\337e \351t\351) show
/Times-Italic findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall
/Encoding 256 array def 0 1 255 {Encoding exch /.notdef put} for
Encoding 1 /eacute put Encoding 2 /udieresis put Encoding 65 /A put Encoding 66 /B put Encoding 32 /space put
Encoding 3 /fi put Encoding 4 /quoteright put Encoding 5 /endash put Encoding 110 /n put Encoding 97 /a put
currentdict end /TI exch definefont pop
/TI findfont 20 scalefont setfont
100 600 moveto (AB\001 \002BA) show
100 560 moveto (\003nan\004s \005 Ban) show
showpage
)")});
  // An embedded Type1 program with /Differences and /Widths and no ToUnicode map.
  corpus.push_back({"type1-embedded", EmbeddedType1Pdf()});
  // Hand-written content: TJ with kerning, spacing, scaling, rise and a scaled matrix.
  corpus.push_back({"content", text_test::MakeContentPdf(
                                   {{"BT /F1 12 Tf 72 700 Td (Plain text) Tj ET\n"
                                     "BT /F1 10 Tf 72 650 Td [(Ke) -200 (rned) 50 ( words)] TJ ET\n"
                                     "q 2 0 0 2 0 0 cm BT /F1 9 Tf 36 300 Td 120 Tz (Scaled) Tj ET Q\n"
                                     "BT /F1 11 Tf 72 500 Td 2 Tc (Spaced out) Tj 0 Tc ( and back) Tj ET\n"}})});
  return corpus;
}

TEST(TextPageText, MatchesPdftotextOnTheCorpus) {
  ScratchDir dir;
  for (const Corpus& c : MakeCorpus(dir)) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.pdf.empty());
    auto path = dir.Put(c.name + ".pdf", c.pdf);
    QPDF q;
    q.processMemoryFile(c.name.c_str(), c.pdf.data(), c.pdf.size());
    QPDFObjectHandle first = q.getAllPages().at(0);
    // Used to turn our y values into distances from the top of the page, which holds for a page
    // whose lower edge is at 0.
    const double height = first.getKey("/MediaBox").getArrayAsRectangle().ury;
    auto page = ExtractPageText(first);
    ASSERT_TRUE(page) << page.error().Text();
    // Line breaks and runs of blanks depend on each tool's idea of layout, so they are collapsed
    // on both sides first.
    EXPECT_EQ(CollapseWhitespace(page->text), CollapseWhitespace(text_test::PdfToText(path)));

    auto theirs = text_test::PdfToWords(path);
    auto ours = Words(*page);
    // Must stop the test when the counts differ, as the loop indexes both lists by the same i.
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      SCOPED_TRACE(theirs[i].text);
      EXPECT_EQ(ours[i].text, theirs[i].text);
      EXPECT_NEAR(ours[i].box.llx, theirs[i].x_min, 2);
      EXPECT_NEAR(ours[i].box.urx, theirs[i].x_max, 2);
      // The flip swaps the edges: our upper edge is their smallest y. On a page 792 high, a top at
      // 710 becomes 82.
      EXPECT_NEAR(height - ours[i].box.ury, theirs[i].y_min, 2);
      EXPECT_NEAR(height - ours[i].box.lly, theirs[i].y_max, 2);
    }
  }
}

TEST(TextPageText, MarksNameTheirOperationAndOffset) {
  std::string pdf = text_test::MakeContentPdf({{"q BT /F1 10 Tf 100 500 Td (Ab) Tj [(c) -3000 (d)] TJ ET Q"}});
  QPDF q;
  q.processMemoryFile("m", pdf.data(), pdf.size());
  auto page = ExtractPageText(q.getAllPages().at(0));
  ASSERT_TRUE(page);
  // The wide gap before "d" reads as a blank. No mark covers it, so there are four marks for five
  // characters and "d" has offset 4.
  EXPECT_EQ(page->text, "Abc d");
  ASSERT_EQ(page->marks.size(), 4u);
  // Operations count from 0 over the whole content: q, BT, Tf and Td are 0 to 3, Tj is 4 and TJ is
  // 5.
  EXPECT_EQ(page->marks[0].operation, 4u);
  EXPECT_EQ(page->marks[2].operation, 5u);
  EXPECT_EQ(page->marks[3].offset, 4u);
  // Helvetica: "A" 6.67 wide at 10 points, from the descent to the ascent.
  EXPECT_NEAR(page->marks[0].bbox.llx, 100, 1e-9);
  EXPECT_NEAR(page->marks[0].bbox.urx, 106.67, 1e-9);
  EXPECT_NEAR(page->marks[0].bbox.lly, 500 - 2.07, 1e-9);
  EXPECT_NEAR(page->marks[0].bbox.ury, 500 + 7.18, 1e-9);
  // The kerning of -3000 moves "d" 30 points to the right.
  EXPECT_NEAR(page->marks[3].bbox.llx, page->marks[2].bbox.urx + 30, 1e-9);
}

TEST(TextPageText, FormsAreReadOnceAndNotFollowedForever) {
  // A form that draws itself: its text shows once.
  std::string pdf = text_test::MakeContentPdf(
      {{"/Fm1 Do", "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << >> >>"}});
  QPDF q;
  q.processMemoryFile("f", pdf.data(), pdf.size());
  QPDFObjectHandle page = q.getAllPages().at(0);
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&q, "BT /F1 10 Tf 10 10 Td (Inner) Tj ET /Fm1 Do");
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 100 100]"));
  form = q.makeIndirectObject(form);
  // The form and the page share one resource dictionary.
  form.getDict().replaceKey("/Resources", page.getKey("/Resources"));
  // This closes the loop: added to the shared resources, /Fm1 is now also found from within the
  // form, which its own "/Fm1 Do" draws again.
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Fm1", form);
  auto text = ExtractPageText(page);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "Inner");
  ASSERT_EQ(text->marks.size(), 5u);
  // Marks inside a form carry the number of the page's Do operation, here 0, and not that of the
  // Tj within the form, which would be 3.
  EXPECT_EQ(text->marks[0].operation, 0u);
}

TEST(TextPageText, VerticalTextRunsDownOneLine) {
  std::string pdf = text_test::MakeContentPdf(
      {{"BT /F1 10 Tf 100 500 Td <000300040003> Tj ET",
        "<< /Font << /F1 << /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V /DescendantFonts "
        "[<< /Type /Font /Subtype /CIDFontType0 /DW 1000 >>] >> >> >>"}});
  QPDF q;
  q.processMemoryFile("v", pdf.data(), pdf.size());
  QPDFObjectHandle page = q.getAllPages().at(0);
  QPDFObjectHandle font = page.getKey("/Resources").getKey("/Font").getKey("/F1");
  // /ToUnicode has to be a stream, which can't be written inside the resource text above, so it is
  // added once the document is open.
  font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&q,
                                                            "1 begincodespacerange <0000> <FFFF> endcodespacerange "
                                                            "1 beginbfrange <0003> <0004> <0041> endbfrange"));
  auto text = ExtractPageText(page);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, "ABA");
  ASSERT_EQ(text->marks.size(), 3u);
  // Each glyph runs down by one font size, 10 points. The first starts at 500, so the second has
  // its top at 490 and the third at 480.
  EXPECT_NEAR(text->marks[1].bbox.ury, 490, 1e-9);
  EXPECT_NEAR(text->marks[2].bbox.ury, 480, 1e-9);
}

TEST(TextPageText, NormalizeWhitespaceKeepsEverythingElse) {
  // Blanks, tabs and line breaks are removed altogether, not reduced to one blank. The no-break
  // space is kept.
  EXPECT_EQ(NormalizeWhitespace(" a\tb\r\nc d\u00A0"), "abcd\u00A0");
}

}  // namespace
}  // namespace norvanta::pdf::text
