#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <streambuf>
#include <string>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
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

// Every object of the document as qpdf reads it, with its raw stream data.
std::string Objects(const Document& doc) {
  std::string out;
  for (QPDFObjectHandle obj : doc.Qpdf().getAllObjects()) {
    out += obj.getObjGen().unparse(' ') + ": ";
    if (obj.isStream()) {
      out += obj.getDict().unparse();
      std::shared_ptr<Buffer> raw = obj.getRawStreamData();
      out += " stream " + std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
    } else {
      out += obj.unparseResolved();
    }
    out += "\n";
  }
  return out;
}

TEST(SyntaxDocument, AStreamOpensAsItsBytesDo) {
  // Large stream data that doesn't compress, so qpdf reads past the source's read-ahead block.
  std::string big(200'000, '\0');
  std::mt19937 noise(7);
  for (char& c : big) c = static_cast<char>(noise());
  auto with_big_stream = [&](QPDF& q) {
    QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    page.getKey("/Resources").replaceKey("/Big", q.newStream(big));
  };
  const std::string fixture = MakeFixturePdf({.pages = 2});
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"table", MakeFixturePdf({.pages = 3, .edit = with_big_stream})},
      {"object streams, aes128", MakeFixturePdf({.xref = XrefKind::kObjectStreams, .encryption = Encryption::kAes128})},
      {"rc4, indirect lengths", MakeFixturePdf({.encryption = Encryption::kRc4_128, .indirect_lengths = true})},
      {"damaged cross-reference", BreakStartxref(fixture)},
      {"CR line ends",
       [&] {
         std::string cr = fixture;
         for (char& c : cr) c = c == '\n' ? '\r' : c;
         return cr;
       }()},
      {"text before the header", "%PDF-x\n" + fixture},
      {"trailing blanks beyond a block", fixture + std::string(10'000, '\0') + "\r\n  \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = Document::Open(Context(), c.bytes);
    ASSERT_TRUE(held) << held.error().Text();
    std::istringstream in(c.bytes);
    auto streamed = Document::OpenStream(Context(), in);
    ASSERT_TRUE(streamed) << streamed.error().Text();
    EXPECT_FALSE(streamed->HoldsBytes());
    EXPECT_TRUE(streamed->Bytes().empty());
    EXPECT_EQ(streamed->ParsedSize(), held->ParsedSize());
    EXPECT_EQ(streamed->HeaderOffset(), held->HeaderOffset());
    EXPECT_EQ(streamed->Repaired(), held->Repaired());
    EXPECT_EQ(streamed->Warnings(), held->Warnings());
    EXPECT_EQ(streamed->HighestObjectNumber(), held->HighestObjectNumber());
    EXPECT_EQ(Objects(*streamed), Objects(*held));
    // No bytes to append to: an update would be written after nothing.
    IncrementalUpdate update(*streamed);
    ASSERT_TRUE(update.Info());
    auto written = update.Write(Context());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().Text(), "a document opened from a stream can't be updated incrementally");
  }
}

// A stream whose reads fail after the first `allowed` ones.
class FailingBuffer : public std::stringbuf {
 public:
  FailingBuffer(std::string bytes, int allowed) : std::stringbuf(std::move(bytes)), allowed_(allowed) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    if (allowed_-- <= 0) return 0;
    return std::stringbuf::xsgetn(s, n);
  }
  int_type underflow() override { return allowed_ > 0 ? std::stringbuf::underflow() : traits_type::eof(); }

 private:
  int allowed_;
};

TEST(SyntaxDocument, AStreamThatFailsOrHoldsNoPdfIsAnError) {
  std::istringstream text("hello, world\n");
  auto doc = Document::OpenStream(Context(), text);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(errors::Is(doc.error(), NotPdf)) << doc.error().Text();

  // Reads the header, the end and the %%EOF before it, then fails when qpdf reads.
  FailingBuffer buffer(MakeFixturePdf({.pages = 2}), 3);
  std::istream failing(&buffer);
  doc = Document::OpenStream(Context(), failing);
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().Text().find("cannot read the document"), std::string::npos) << doc.error().Text();
}

}  // namespace
}  // namespace norvanta::pdf::syntax
