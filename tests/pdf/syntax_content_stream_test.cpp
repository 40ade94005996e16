#include <gtest/gtest.h>

#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/syntax/content_stream.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf_test_support.hpp"

namespace norvanta::pdf::syntax {
namespace {

// Operator, operand count and source text of each operation.
std::string Describe(const std::vector<Operation>& ops, std::string_view source) {
  std::string out;
  for (const Operation& op : ops) {
    out += op.op + "/" + std::to_string(op.operands.size()) + " [" +
           std::string(source.substr(op.offset, op.length)) + "]\n";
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

  const std::string written = WriteContent(*ops);
  auto again = ParseContent(written);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_EQ(again->size(), 3u);
  EXPECT_EQ((*again)[1].inline_data, image.inline_data);
  EXPECT_EQ(WriteContent(*again), written);
}

TEST(SyntaxContentStream, RoundTripKeepsEveryOperation) {
  const std::string content =
      "0.5 g 10 20 m 30.25 40 l h f\nBT /F2 9 Tf 1 0 0 1 5 5 Tm <00410042> Tj "
      "0 -12 TD (\\(x\\)\\\\) ' 1 2 (y) \" ET\n/P <</MCID 3>> BDC EMC /Im1 Do";
  auto ops = ParseContent(content);
  ASSERT_TRUE(ops) << ops.error().Text();
  auto again = ParseContent(WriteContent(*ops));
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
  auto doc = Document::Open(
      Context(), test_support::MakeFixturePdf({.encryption = test_support::Encryption::kAes128}));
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
