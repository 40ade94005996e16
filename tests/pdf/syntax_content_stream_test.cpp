#include <gtest/gtest.h>

#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QUtil.hh>

#include "form_fixture.hpp"
#include "pdf/syntax/content_stream.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf_test_support.hpp"
#include "reader_fixtures.hpp"

namespace norvanta::pdf::syntax {
namespace {

// Operator, operand count and source text of each operation.
std::string Describe(const std::vector<Operation>& ops, std::string_view source) {
  std::string out;
  for (const Operation& op : ops) {
    out += op.op + "/" + std::to_string(op.operands.size()) + " [" + std::string(source.substr(op.offset, op.length)) +
           "]\n";
  }
  return out;
}

TEST(SyntaxContentStream, ParsesOperationsWithTheirSource) {
  const std::string content =
      "q 1 0 0 1 72.5 720 cm\nBT /F1 12 Tf (Hel\\)lo) Tj [(A) -120 <4142>] TJ ET\n"
      "/OC << /Type /OCMD /P /AllOn >> BDC EMC % a comment\nQ";
  auto ops = ParseContent(content);
  ASSERT_TRUE(ops) << ops.error().Text();
  EXPECT_EQ(Describe(*ops, content),
            "q/0 [q]\n"
            "cm/6 [1 0 0 1 72.5 720 cm]\n"
            "BT/0 [BT]\n"
            "Tf/2 [/F1 12 Tf]\n"
            "Tj/1 [(Hel\\)lo) Tj]\n"
            "TJ/1 [[(A) -120 <4142>] TJ]\n"
            "ET/0 [ET]\n"
            "BDC/2 [/OC << /Type /OCMD /P /AllOn >> BDC]\n"
            "EMC/0 [EMC]\n"
            "Q/0 [Q]\n");
  auto& list = *ops;
  EXPECT_EQ(list[4].operands[0].getStringValue(), "Hel)lo");
  EXPECT_EQ(list[1].operands[4].getNumericValue(), 72.5);
  EXPECT_EQ(list[5].operands[0].getArrayItem(2).getStringValue(), "AB");
  EXPECT_TRUE(list[7].operands[1].getKey("/Type").isNameAndEquals("/OCMD"));
}

TEST(SyntaxContentStream, InlineImageStaysIntactThroughARoundTrip) {
  // Binary data holding bytes that look like operators and delimiters.
  const std::string data("\x00\xff Q (\x10\x80 ]>", 10);
  const std::string content = "q BI /W 5 /H 2 /CS /G /BPC 8 ID " + data + "\nEI Q";
  auto ops = ParseContent(content);
  ASSERT_TRUE(ops) << ops.error().Text();
  ASSERT_EQ(ops->size(), 3u);
  const Operation& image = (*ops)[1];
  EXPECT_EQ(image.op, "BI");
  EXPECT_EQ(image.operands.size(), 8u);
  EXPECT_EQ(image.inline_data.substr(0, data.size()), data);
  EXPECT_EQ(content.substr(image.offset, image.length), "BI /W 5 /H 2 /CS /G /BPC 8 ID " + data + "\nEI");

  auto written_or = WriteContent(*ops);
  ASSERT_TRUE(written_or) << written_or.error().Text();
  const std::string written = *written_or;
  auto again = ParseContent(written);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(again->size(), 3u);
  EXPECT_EQ((*again)[1].inline_data, image.inline_data);
  EXPECT_EQ(WriteContent(*again).value_or(""), written);
}

TEST(SyntaxContentStream, RoundTripKeepsEveryOperation) {
  const std::string content =
      "0.5 g 10 20 m 30.25 40 l h f\nBT /F2 9 Tf 1 0 0 1 5 5 Tm <00410042> Tj "
      "0 -12 TD (\\(x\\)\\\\) ' 1 2 (y) \" ET\n/P <</MCID 3>> BDC EMC /Im1 Do";
  auto ops = ParseContent(content);
  ASSERT_TRUE(ops) << ops.error().Text();
  auto written = WriteContent(*ops);
  ASSERT_TRUE(written) << written.error().Text();
  auto again = ParseContent(*written);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(again->size(), ops->size());
  for (size_t i = 0; i < ops->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*again)[i].op, (*ops)[i].op);
    ASSERT_EQ((*again)[i].operands.size(), (*ops)[i].operands.size());
    for (size_t j = 0; j < (*ops)[i].operands.size(); ++j) {
      EXPECT_EQ((*again)[i].operands[j].unparse(), (*ops)[i].operands[j].unparse());
    }
  }
}

// Every operation, its operands described without loss and its inline image data.
std::string Values(const std::vector<Operation>& ops) {
  std::string out;
  for (const Operation& op : ops) {
    for (QPDFObjectHandle operand : op.operands) out += test_support::DescribeValue(operand) + " ";
    out += op.op;
    if (op.op == "BI") out += " data:" + QUtil::hex_encode(op.inline_data);
    out += "\n";
  }
  return out;
}

// Writes `ops` and parses the result: the same operations must come back, and every EI must be
// set off from the image data by white space (as readers other than qpdf need), unless the data
// itself ends in "EI" (then a blank would end the data early) or `glued_allowed` (content whose
// images end where they do only with an EI glued to the data, as the content had it).
void ExpectRoundTrip(const std::vector<Operation>& ops, bool glued_allowed = false) {
  auto written_or = WriteContent(ops);
  ASSERT_TRUE(written_or) << written_or.error().Text();
  const std::string& written = *written_or;
  auto again = ParseContent(written);
  ASSERT_TRUE(again) << again.error().Text() << "\n" << written;
  EXPECT_EQ(Values(*again), Values(ops)) << written;
  for (const Operation& op : *again) {
    if (op.op != "BI") continue;
    const size_t ei = op.offset + op.length - 2;
    ASSERT_EQ(written.compare(ei, 2, "EI"), 0) << written;
    if (op.inline_data.ends_with("EI") || glued_allowed) continue;
    EXPECT_TRUE(QUtil::is_space(written[ei - 1])) << written;
  }
}

TEST(SyntaxContentStream, WritingThenParsingGivesTheSameOperations) {
  using namespace std::string_literals;
  struct Case {
    Case(std::string c, bool g = false) : content(std::move(c)), glued_allowed(g) {}
    Case(const char* c, bool g = false) : Case(std::string(c), g) {}
    std::string content;
    bool glued_allowed;
  };
  const Case cases[] = {
      // Names with a '#' that starts no valid escape, followed by what could be one.
      "/A##41B Do",
      "/A#zz /B#2 /C# /D#4#41 /E##34z Do",
      "/OC << /K##41B /V#g1 /W /X##30##31 >> BDC EMC",
      "[/N##46F (x) -20] TJ",
      "/Caf#c3#a9 12 Tf /A#20b#23c#2f Do",
      // Inline images: data glued to EI, set off by white space, holding EI and delimiters.
      "q BI /W 1 /H 1 /BPC 8 /CS /G ID \x7f"
      "EI Q"s,
      "BI /W 2 /H 1 /BPC 8 /CS /G ID ab\nEI",
      "BI /W 2 /H 1 /BPC 8 /CS /G ID ab \r\nEI 1 0 0 1 0 0 cm",
      "BI /W 1 /H 1 /BPC 8 /CS /G /F /AHx ID 7f> EI Q",
      "BI /W 6 /H 1 /BPC 8 /CS /G ID \0EI\x01\xff)\n\nEI Q"s,
      "BI /W 1 /H 1 /BPC 8 /CS /G ID  EI BI /W 1 /H 1 /BPC 8 /CS /G ID \tEI",
      // Data that ends in "EI", read up to the EI glued to it.
      "q BI /W 4 /H 1 /BPC 8 /CS /G ID ab\nEIEI Q 1 0 0 1 0 0 cm"s,
      "BI /W 2 /H 1 /BPC 8 /CS /G ID EIEI\n",
      // Where an image ends depends on what follows its EI candidates: in the data, after it,
      // and in the images after it (their data holds tokens qpdf doesn't take for content).
      "BI /W 1 /H 1 ID a EI b %c EI 1 2 3 4 5 6 7 8 9 Tz\nd0",
      "BI /W 1 /H 1 ID \n( EI (x)d0EI EI ",
      "BI /W 1 /H 1 ID  EI d0QEI EI ",
      {"BI /W 1 /H 1 ID   EI (x)1EI EI BI /W 1 /H 1 ID \rd0EI\r", true},
      {"BI /W 1 /H 1 ID \n EI d0EI EI BI /W 1 /H 1 ID d0EI", true},
      {"BI /W 1 /H 1 ID )1 EI BI /W 1 /H 1 ID \n<41>d0d0EI", true},
      // "ID" ended by a delimiter rather than white space.
      {"q BI\0  /G ID \0\0\0\0\nEI\0"
       "0 /G ID \0\0\0\0\nEI\0\0\0 gq BI/G ID[ I\0\0\0 $q BI/G ID[ \x04"
       "EI"s,
       true},
      {"q B\xf9\xff\xff\xff\xff\xff\xff\x7fI\0  /G IDfq BI /W\0\0/#8!/#C/S  8/G ID( \n\0\0\0\0\0\0\0\0\0\0S\xff "
       "\nEI\0\0\0 gq BI/G ID/#8!/#C\xa0"
       "8/\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6I\08!/#C/S  8/G ID( \nS\xff \nEI\0\0\0 gq BI/G "
       "ID/#7!\xa6/#\xa6"
       "C\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6\xa6S /G [ \x04"
       "EI"s,
       true},
      {"&T 021H x BI ID EIEI\0\0 x x BI ID EIEI\0\0 x BI ID EIEBI \xe5\xff\xff\xffIEI"s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QUtil::hex_encode(c.content));
    auto ops = ParseContent(c.content);
    ASSERT_TRUE(ops) << ops.error().Text();
    ExpectRoundTrip(*ops, c.glued_allowed);
  }
}

// Image data holding an EI that qpdf would take for the end wherever the image's own EI goes:
// no layout reads back the same, so the writer refuses rather than write other operations.
TEST(SyntaxContentStream, ContentThatCannotReadBackIsRefused) {
  const std::string inner_ends[] = {"x EI 1 0 0 1 0 0 cm", "\nEI\n", "a EI Q q"};
  for (const std::string& data : inner_ends) {
    SCOPED_TRACE(data);
    Operation image;
    image.op = "BI";
    image.operands = {QPDFObjectHandle::newName("/W"), QPDFObjectHandle::newInteger(1)};
    image.inline_data = data;
    Operation restore;
    restore.op = "Q";
    auto written = WriteContent({image, restore});
    ASSERT_FALSE(written) << *written;
    EXPECT_NE(written.error().Text().find("reads back the same"), std::string::npos) << written.error().Text();
  }
}

// The content streams of the documents the tests are made of: pages and form XObjects.
TEST(SyntaxContentStream, FixtureContentSurvivesARoundTrip) {
  std::vector<std::string> documents = {
      test_support::MakeFixturePdf({.pages = 2, .encryption = test_support::Encryption::kAes128}),
      reader_test::MakePdfWithSignatureField(true),
  };
  {
    form_test::FormBuilder b;
    b.Text("name", {10, 10, 200, 30}, "Grüße");
    b.CheckBox("tick", {10, 40, 30, 60}, true);
    b.Choice("pick", {10, 70, 200, 90}, 0, {{"a", "A"}, {"b", "B"}}, {"b"});
    b.SetAppearance(b.Text("shown", {10, 100, 200, 120}, "x"), "Shown \\(1\\)");
    documents.push_back(b.Bytes());
  }
  int streams = 0;
  for (const std::string& bytes : documents) {
    auto doc = Document::Open(Context(), bytes);
    ASSERT_TRUE(doc) << doc.error().Text();
    for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(doc->Qpdf()).getAllPages()) {
      auto content = PageContent(page.getObjectHandle());
      ASSERT_TRUE(content) << content.error().Text();
      auto ops = ParseContent(*content);
      ASSERT_TRUE(ops) << ops.error().Text();
      ExpectRoundTrip(*ops);
      ++streams;
    }
    for (QPDFObjectHandle obj : doc->Qpdf().getAllObjects()) {
      if (!obj.isStream() || !obj.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
      std::shared_ptr<Buffer> data = obj.getStreamData();
      auto ops = ParseContent(std::string_view(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()));
      ASSERT_TRUE(ops) << ops.error().Text();
      ExpectRoundTrip(*ops);
      ++streams;
    }
  }
  EXPECT_GE(streams, 7);
}

TEST(SyntaxContentStream, MalformedContentFailsWithItsOffset) {
  struct Case {
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"q (never closed", "at offset 2"},
      {"q [1 2", "unterminated array at offset 2"},
      {"1 0 0 1 0 0 cm 5", "operands without an operator at offset 15"},
      {"<< /A >> BDC", "dictionary key without a value at offset 3"},
      {"<zz> Tj", "at offset 0"},
      {"BI /W 1 ID xyz", "inline image without EI"},
      // Nesting deep enough to exhaust the stack if it were followed.
      {std::string(1'000'000, '[') + " TJ", "nested too deeply at offset"},
      {[] {
         std::string deep = "/A ";
         for (int i = 0; i < 200'000; ++i) deep += "<</K ";
         return deep;
       }(),
       "nested too deeply at offset"},
  };
  for (const Case& c : cases) {
    auto ops = ParseContent(c.content);
    ASSERT_FALSE(ops) << c.content;
    EXPECT_NE(ops.error().Text().find(c.message), std::string::npos) << ops.error().Text();
  }
}

TEST(SyntaxContentStream, ReadsAPagesContent) {
  auto doc = Document::Open(Context(), test_support::MakeFixturePdf({.encryption = test_support::Encryption::kAes128}));
  ASSERT_TRUE(doc) << doc.error().Text();
  QPDFObjectHandle page = QPDFPageDocumentHelper(doc->Qpdf()).getAllPages().at(0).getObjectHandle();
  auto content = PageContent(page);
  ASSERT_TRUE(content) << content.error().Text();
  auto ops = ParseContent(*content);
  ASSERT_TRUE(ops) << ops.error().Text();
  ASSERT_EQ(ops->size(), 5u);
  EXPECT_EQ((*ops)[3].op, "Tj");
  EXPECT_EQ((*ops)[3].operands[0].getStringValue(), "Page 1");
}

}  // namespace
}  // namespace norvanta::pdf::syntax
