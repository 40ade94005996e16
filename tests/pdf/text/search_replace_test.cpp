/*
 * Tests replacing text in a page's content, where one occurrence may be cut over several shown
 * strings. The first test works on textChunks alone, where strings go in and changed strings come
 * out. The others run searchReplacePageText on whole pages and judge the result by pdftotext, by
 * the parsed operations or by rendered pixels. Edit and Shown carry most of them: Edit builds,
 * changes and writes a document, and Shown checks the file and reads its text.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "../pdf_test_support.hpp"
#include "pdf/syntax/content_stream.hpp"
#include "pdf/text/search_replace.hpp"
#include "platform/context/context.hpp"
#include "text_fixtures.hpp"

namespace norvanta::pdf::text {
namespace {

using test_support::ScratchDir;
using text_test::CollapseWhitespace;

// Chunks holding the given texts, in order.
textChunks Chunks(const std::vector<std::string>& vals) {
  // The joined text and the chunks must agree: idx is where a chunk starts in the joined text, so
  // it is taken before the chunk's value is appended. For "Hello ##S" and "IG{} world" the chunks
  // start at 0 and 9.
  textChunks out;
  for (const std::string& v : vals) {
    textChunk c;
    c.val = v;
    c.idx = out.text.size();
    c.length = v.size();
    out.text += v;
    out.chunks.push_back(std::move(c));
  }
  return out;
}

// Chunks that became empty are kept, so the result still pairs with the input by index.
std::vector<std::string> Vals(const textChunks& chunks) {
  std::vector<std::string> out;
  for (const textChunk& c : chunks.chunks) out.push_back(c.val);
  return out;
}

TEST(TextReplace, ChunksChangeWhereEachOccurrenceLies) {
  // Selected numbers count from 1 over all chunks together. In "ab a" and "b ab" the second
  // occurrence starts at the end of the first string and ends in the next.
  struct Case {
    std::string name;
    std::vector<std::string> chunks;
    std::string search, replacement;
    std::optional<std::set<int>> selection;
    std::vector<std::string> want;
  } cases[] = {
      {"split over two strings", {"Hello ##S", "IG{} world"}, "##SIG{}", "", std::nullopt, {"Hello ", " world"}},
      {"over three strings", {"a##", "S", "IG{}b"}, "##SIG{}", "", std::nullopt, {"a", "", "b"}},
      {"two in one string", {"xAAyAAz"}, "AA", "", std::nullopt, {"xyz"}},
      {"second of three", {"ab ab", " ab"}, "ab", "X", std::set<int>{2}, {"ab X", " ab"}},
      {"first and third, second across", {"ab a", "b ab"}, "ab", "XYZ", std::set<int>{1, 3}, {"XYZ a", "b XYZ"}},
      {"second across", {"ab a", "b ab"}, "ab", "XYZ", std::set<int>{2}, {"ab XYZ", " ab"}},
      {"a number that does not occur", {"ab ab"}, "ab", "X", std::set<int>{4}, {"ab ab"}},
      {"longer replacement goes to the first string",
       {"[na", "me]!"},
       "[name]",
       "Jane Doe",
       std::nullopt,
       {"Jane Doe", "!"}},
      {"match ending at a chunk end", {"ab", "ab", "ab"}, "ab", "-", std::set<int>{2, 3}, {"ab", "-", "-"}},
      {"no overlap", {"aaaa"}, "aa", "b", std::nullopt, {"bb"}},
      {"odd run", {"aaa"}, "aa", "b", std::nullopt, {"ba"}},
      {"repeated in a cut string", {"x#", "#y##z"}, "##", "_", std::nullopt, {"x_", "y_z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    textChunks chunks = Chunks(c.chunks);
    // The whole replacement goes where the match begins, and later strings only lose their part:
    // "[na" and "me]!" become "Jane Doe" and "!". The scan goes on after each match, so "aaa"
    // holds one "aa" and a left-over "a".
    chunks.replace(c.search, c.replacement, c.selection);
    EXPECT_EQ(Vals(chunks), c.want);
  }
}

// A page with Helvetica content, the document, and pdftotext's view of its first page.
struct Edited {
  // Both members are the bytes of whole PDF files; Shown turns them into text.
  std::string before;
  std::string after;
};

// Without resources the page keeps the defaults of PageSpec. A failed replacement is recorded, but
// the document is still written and returned.
Edited Edit(const std::string& content, const std::string& search, const std::string& replacement,
            std::optional<std::set<int>> selection, const std::string& resources = {}) {
  text_test::PageSpec spec{content};
  if (!resources.empty()) spec.resources = resources;
  std::string pdf = text_test::MakeContentPdf({spec});
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  Status done = searchReplacePageText(Context::Background(), q.getAllPages().at(0), search, replacement, selection);
  EXPECT_TRUE(done) << done.error().Text();
  // pdf is copied and not moved, because q still reads from its buffer while WriteQpdf runs.
  return {pdf, text_test::WriteQpdf(q)};
}

// The file is checked with qpdf before it is read, so a damaged result fails even if its text
// looks right.
std::string Shown(const ScratchDir& dir, const std::string& pdf) {
  auto path = dir.Put("shown.pdf", pdf);
  EXPECT_TRUE(test_support::QpdfCheckClean(path));
  return CollapseWhitespace(text_test::PdfToText(path));
}

TEST(TextSearchReplace, RemovesAMarkerSplitOverTwoStrings) {
  ScratchDir dir;
  auto edited = Edit("BT /F1 12 Tf 72 700 Td (Sign ##SIG{\"id\":) Tj (\"a\"} here) Tj ET", "##SIG{\"id\":\"a\"}", "",
                     std::nullopt);
  EXPECT_EQ(Shown(dir, edited.before), "Sign ##SIG{\"id\":\"a\"} here");
  // Removing the marker leaves a blank on either side of it; CollapseWhitespace in Shown makes
  // them one.
  EXPECT_EQ(Shown(dir, edited.after), "Sign here");
}

TEST(TextSearchReplace, ASelectionChangesOnlyThatOccurrence) {
  ScratchDir dir;
  const std::string content =
      "BT /F1 12 Tf 72 700 Td (one NAME) Tj 0 -20 Td [(two NA) -100 (ME)] TJ 0 -20 Td (three NAME) Tj ET";
  // The second NAME is split by a kerning number inside a TJ array, and still counts as one
  // occurrence.
  EXPECT_EQ(Shown(dir, Edit(content, "NAME", "X", std::set<int>{2}).after), "one NAME two X three NAME");
  // A number past the last occurrence is no error: Edit expects success and the text stays as it
  // was.
  EXPECT_EQ(Shown(dir, Edit(content, "NAME", "X", std::set<int>{4}).after), "one NAME two NAME three NAME");
  EXPECT_EQ(Shown(dir, Edit(content, "NAME", "X", std::nullopt).after), "one X two X three X");
}

TEST(TextSearchReplace, KerningStaysAndFontsEncodeTheReplacement) {
  // The font's /Differences put "é" at code 1: the replacement is written in the font's codes.
  const std::string resources =
      "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding "
      "/WinAnsiEncoding /Differences [1 /eacute] >> >> >> >>";
  std::string pdf = text_test::MakeContentPdf({{"BT /F1 12 Tf 72 700 Td [(AB) -250 (CD)] TJ ET", resources}});
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  QPDFObjectHandle page = q.getAllPages().at(0);
  ASSERT_TRUE(searchReplacePageText(Context::Background(), page, "BC", "\u00E9t\u00E9", std::nullopt));
  auto content = syntax::PageContent(page);
  ASSERT_TRUE(content);
  auto ops = syntax::ParseContent(*content);
  ASSERT_TRUE(ops);
  // BT, Tf and Td come first, so the TJ is operation 3 and its array the only operand.
  QPDFObjectHandle array = (*ops)[3].operands[0];
  ASSERT_EQ(array.getArrayNItems(), 3);
  // "BC" begins in the first string, so that string gets the whole replacement, with é written as
  // code 1. The second string only loses its C, and the number between them stays.
  EXPECT_EQ(array.getArrayItem(0).getStringValue(), "A\x01t\x01");
  EXPECT_EQ(array.getArrayItem(1).getNumericValue(), -250);
  EXPECT_EQ(array.getArrayItem(2).getStringValue(), "D");
  EXPECT_TRUE(page.getKey("/Contents").getDict().getKey("/Filter").isNameAndEquals("/FlateDecode"));
}

TEST(TextSearchReplace, TextBeforeAnyFontIsRawBytes) {
  std::string pdf = text_test::MakeContentPdf({{"BT 72 700 Td (raw {v}) Tj /F1 12 Tf ({v}) Tj ET"}});
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  QPDFObjectHandle page = q.getAllPages().at(0);
  // The first Tj comes before any Tf, so no font is set to decode it or to encode the replacement.
  // It must still be searched, along with the second string, which has a font.
  ASSERT_TRUE(searchReplacePageText(Context::Background(), page, "{v}", "value", std::nullopt));
  auto ops = syntax::ParseContent(*syntax::PageContent(page));
  ASSERT_TRUE(ops);
  EXPECT_EQ((*ops)[2].operands[0].getStringValue(), "raw value");
  EXPECT_EQ((*ops)[4].operands[0].getStringValue(), "value");
}

TEST(TextSearchReplace, SearchTextWithLineBreaksOfTheLayoutIsFound) {
  ScratchDir dir;
  // The extracted text shows a line break between the lines; the content strings don't.
  const std::string content = "BT /F1 12 Tf 72 700 Td (Name, first) Tj 0 -20 Td (line) Tj ET";
  // White space must not count in the match, as the strings hold "first" and "line" with nothing
  // between them.
  EXPECT_EQ(Shown(dir, Edit(content, "first\nline", "", std::nullopt).after), "Name,");
  // The move of 40 points reads as a blank in extracted text, though neither string contains one.
  // A search for "a, b", as copied from that text, must still match.
  const std::string comma = "BT /F1 12 Tf 72 700 Td (a,) Tj 40 0 Td (b) Tj ET";
  EXPECT_EQ(Shown(dir, Edit(comma, "a, b", "X", std::nullopt).after), "X");
}

TEST(TextSearchReplace, RewrittenContentRendersTheSame) {
  ScratchDir dir;
  // The documents cover content from different producers. The last one has an inline image of 2 by
  // 2 gray pixels, whose four raw bytes include a zero, so they need an explicit length here and
  // must come through the parser unchanged.
  std::vector<std::string> documents = {
      text_test::MakeCairoPdf({{20, 50, 12, "Hello Grüße"}, {20, 80, 10, "Жук line"}}),
      text_test::MakePostScriptPdf(dir,
                                   "%!PS\n/Times-Roman findfont 14 scalefont setfont 72 720 moveto (Hello) show\n"
                                   "0.5 setgray 100 100 200 50 rectfill showpage\n"),
      text_test::MakeContentPdf({{"q 0.2 0 0 rg 10 10 100 100 re f Q BT /F1 12 Tf 72 700 Td [(Ke) -200 (rn)] TJ ET "
                                  "q 50 0 0 50 300 300 cm BI /W 2 /H 2 /CS /G /BPC 8 ID " +
                                  std::string("\x10\x80\xff\x00", 4) + "\nEI Q"}}),
  };
  for (size_t i = 0; i < documents.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_FALSE(documents[i].empty());
    QPDF q;
    q.processMemoryFile("in", documents[i].data(), documents[i].size());
    // The search text doesn't occur, so whatever is written back must draw the same page.
    Status done =
        searchReplacePageText(Context::Background(), q.getAllPages().at(0), "not on the page", "", std::nullopt);
    ASSERT_TRUE(done) << done.error().Text();
    auto before = dir.Put("before.pdf", documents[i]);
    auto after = dir.Put("after.pdf", text_test::WriteQpdf(q));
    // Renders page 1 at 72 dots per inch; the tool adds "-1.ppm" to the given prefix.
    auto a =
        test_support::RunTool({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", before.string(), (dir / "a").string()});
    auto b =
        test_support::RunTool({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", after.string(), (dir / "b").string()});
    // The same file names are used for each document, so after a failed run the comparison could
    // read images left by the one before.
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0);
    EXPECT_EQ(test_support::ReadFile(dir / "a-1.ppm"), test_support::ReadFile(dir / "b-1.ppm"));
  }
}

}  // namespace
}  // namespace norvanta::pdf::text
