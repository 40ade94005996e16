#include <gtest/gtest.h>

#include <string>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/syntax/document.hpp"
#include "pdf_test_support.hpp"

namespace norvanta::pdf::syntax {
namespace {

using test_support::BreakStartxref;
using test_support::Encryption;
using test_support::FixtureOptions;
using test_support::MakeFixturePdf;
using test_support::XrefKind;

TEST(SyntaxDocument, OpensEveryKindWithTheEmptyUserPassword) {
  struct Case {
    const char* name;
    XrefKind xref;
    Encryption encryption;
  };
  const Case cases[] = {
      {"table", XrefKind::kTable, Encryption::kNone},
      {"object streams", XrefKind::kObjectStreams, Encryption::kNone},
      {"rc4", XrefKind::kTable, Encryption::kRc4_128},
      {"aes128", XrefKind::kObjectStreams, Encryption::kAes128},
      {"aes256", XrefKind::kTable, Encryption::kAes256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureOptions o;
    o.xref = c.xref;
    o.encryption = c.encryption;
    o.info = {{"/Title", "Grüße"}};
    std::string bytes = MakeFixturePdf(o);
    auto doc = Document::Open(Context(), bytes);
    ASSERT_TRUE(doc) << doc.error().Text();
    EXPECT_EQ(doc->Bytes(), bytes);
    EXPECT_EQ(doc->Encrypted(), c.encryption != Encryption::kNone);
    EXPECT_FALSE(doc->Repaired());
    EXPECT_TRUE(doc->Warnings().empty());
    EXPECT_EQ(doc->Qpdf().getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Grüße");
  }
}

TEST(SyntaxDocument, NonEmptyUserPasswordIsWrongPassword) {
  for (Encryption e : {Encryption::kRc4_128, Encryption::kAes128, Encryption::kAes256}) {
    FixtureOptions o;
    o.encryption = e;
    o.user_password = "user";
    auto doc = Document::Open(Context(), MakeFixturePdf(o));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().Text(), "wrong password");
    EXPECT_TRUE(errors::Is(doc.error(), WrongPassword));
  }
}

TEST(SyntaxDocument, RejectsInputThatIsNoPdf) {
  for (std::string input : {std::string("hello, world\n"), std::string(), std::string(2000, ' ') + "%PDF-1.7\n"}) {
    auto doc = Document::Open(Context(), input);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(errors::Is(doc.error(), NotPdf)) << doc.error().Text();
    EXPECT_EQ(doc.error().Text(), "not a PDF document");
  }
}

TEST(SyntaxDocument, ReportsRepairOfADamagedCrossReference) {
  auto doc = Document::Open(Context(), BreakStartxref(MakeFixturePdf({.pages = 2})));
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_TRUE(doc->Repaired());
  EXPECT_FALSE(doc->Warnings().empty());
  EXPECT_FALSE(doc->RepairedWithSignatures());
  EXPECT_EQ(QPDFPageDocumentHelper(doc->Qpdf()).getAllPages().size(), 2u);
}

TEST(SyntaxDocument, CancelledContextStopsOpening) {
  auto [ctx, cancel] = Context().WithCancel();
  cancel();
  auto doc = Document::Open(ctx, MakeFixturePdf());
  ASSERT_FALSE(doc);
  EXPECT_TRUE(errors::Is(doc.error(), context::Canceled));
}

}  // namespace
}  // namespace norvanta::pdf::syntax
