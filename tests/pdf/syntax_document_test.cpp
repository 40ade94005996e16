#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "pdf_test_support.hpp"
#include "support/quirky_pdf.hpp"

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

// Only a rebuilt cross-reference table is a repair, whatever words another note holds (here a key
// named /reconstruct, held twice alike).
TEST(SyntaxDocument, ANoteThatSaysReconstructIsNoRepair) {
  const std::string pdf =
      norvanta::test_support::QuirkyPdf({{1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>\nendobj\n"}},
                                        {"6 0 obj\n<< /reconstruct 1 /reconstruct 1 >>\nendobj\n"});
  auto doc = Document::Open(Context(), pdf);
  ASSERT_TRUE(doc) << doc.error().Text();
  ASSERT_FALSE(doc->Warnings().empty());
  EXPECT_NE(doc->Warnings().front().find("/reconstruct"), std::string::npos) << doc->Warnings().front();
  EXPECT_FALSE(doc->Repaired());
  EXPECT_TRUE(doc->ReadWhole());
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

// qpdf's notes are judged by what was lost. Nothing is, for a quirk of white space or line ends
// around a keyword, an empty object (null), a missing "endobj" after a value read whole, or
// anything qpdf did to an object nothing the trailer reaches refers to. Something is where bytes
// were passed over, a value read as something else, an object made up or lost, in anything the
// trailer reaches (through the catalog, the document information or a stream's length): such a
// document is not read whole, and the reason names the first loss. A document read from a stream
// is judged as its bytes are.
TEST(SyntaxDocument, QpdfsNotesAreJudgedByWhatWasLost) {
  using norvanta::test_support::QuirkyPdf;
  using norvanta::test_support::StreamObjectText;
  const std::string content = "0 0 m 9 9 l S\n";
  const std::string catalog_refers_to_6 = "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R >>\nendobj\n";
  const std::string unreadable = "6 0 obj\n<< /Length 9223372036854775807 >>\nstream\nxx\nendstream\nendobj\n";
  const std::string deep = "6 0 obj\n" + std::string(600, '[') + std::string(600, ']') + "\nendobj\n";
  const std::string no_endobj_before_page = norvanta::test_support::NoEndobjBeforeTheNextObjectPdf();
  const std::string junk_in_pages = norvanta::test_support::BytesBeforeEndobjPdf();
  const std::string number_after_value =
      QuirkyPdf({{1, catalog_refers_to_6}}, {"6 0 obj\n42 43\n", "7 0 obj\n7\nendobj\n"});
  const std::string glued_stream = QuirkyPdf({{4, StreamObjectText(4, "", content, "")}});
  const std::string made_up_key = QuirkyPdf({{2, "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 5 >>\nendobj\n"}});
  const std::string junk_in_length = QuirkyPdf(
      {{4, "4 0 obj\n<< /Length 6 0 R >>\nstream\n" + content + "endstream\nendobj\n"}}, {"6 0 obj\n14 15\nendobj\n"});
  // Object 6, which the catalog refers to, holding `entries`, in the file or kept in an object
  // stream; and the content stream's dictionary holding `entries` before its /Length.
  auto held_by_6 = [&](std::string_view entries) {
    return QuirkyPdf({{1, catalog_refers_to_6}}, {fmt::format("6 0 obj\n<< {} >>\nendobj\n", entries),
                                                  "7 0 obj\n(seven)\nendobj\n", "8 0 obj\n(eight)\nendobj\n"});
  };
  auto packed_in_6 = [&](std::string_view entries) {
    return norvanta::test_support::PackedPdf(norvanta::test_support::QuirkyObjects({{1, catalog_refers_to_6}}),
                                             {fmt::format("<< {} >>", entries)});
  };
  // Object stream 9 without /N, read before object 10 (which nothing refers to, and which qpdf's
  // note names), holding objects `held` of 11 (which the catalog refers to) and 12.
  auto stream_without_count = [&](const std::vector<int>& held) {
    std::vector<norvanta::test_support::XrefObject> objects;
    int number = 1;
    for (const std::string& text : norvanta::test_support::QuirkyObjects(
             {{1, "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Extra 11 0 R >>\nendobj\n"}})) {
      objects.push_back(norvanta::test_support::WrittenObject(number++, text));
    }
    std::vector<std::pair<int, std::string>> packed;
    for (int object : held) packed.emplace_back(object, "<< /Held true >>");
    objects.push_back(norvanta::test_support::ObjectStream(9, packed, /*without_count=*/true));
    objects.push_back(norvanta::test_support::WrittenObject(10, "10 0 obj\n<< /Unused true >>\nendobj\n"));
    return norvanta::test_support::XrefStreamPdf(objects);
  };
  auto content_with = [&](std::string_view entries) { return QuirkyPdf({{4, StreamObjectText(4, entries, content)}}); };
  std::string thousand_keys;  // each held twice with the same value, past the first bytes read
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 1000; ++i) thousand_keys += fmt::format("/I{} 7 0 R ", i);
  }
  const std::string other_string = held_by_6("/K (seven) /J 1 /K (Seven)");
  const std::string other_catalog = QuirkyPdf({}, {}, " /Root 3 0 R");
  const std::string other_length = content_with("/Length 3 ");
  // `pdf` with the cross-reference entry of object `number` listing it in use at offset 0.
  auto at_offset_0 = [](std::string pdf, int number) {
    const size_t table = pdf.rfind("\nxref\n") + 1;
    const size_t entry = pdf.find('\n', pdf.find('\n', table) + 1) + 1 + 20 * static_cast<size_t>(number);
    return pdf.replace(entry, 20, "0000000000 00000 n \n");
  };
  struct Case {
    const char* name;
    std::string pdf;
    std::string lost;  // what the reason says, empty when read whole
  } cases[] = {
      // Read whole.
      {"an empty object nothing refers to", norvanta::test_support::EmptyUnusedObjectPdf(), ""},
      {"an empty object the catalog refers to", QuirkyPdf({{1, catalog_refers_to_6}}, {"6 0 obj\nendobj\n"}), ""},
      {"a blank before the line end after stream", norvanta::test_support::BlankAfterStreamKeywordPdf(), ""},
      {"a tab before CR LF after stream", QuirkyPdf({{4, StreamObjectText(4, "", content, "\t\r\n")}}), ""},
      {"no endobj before the next object", no_endobj_before_page, ""},
      {"no endobj before the next object, text before the header", "leading text\n" + no_endobj_before_page, ""},
      {"no endobj before the cross-reference section", QuirkyPdf({}, {StreamObjectText(6, "", content, "\n", "\n")}),
       ""},
      {"bytes before endobj in an object nothing refers to", QuirkyPdf({}, {"6 0 obj\n<< /A 1 >> /B 2\nendobj\n"}), ""},
      {"an object nothing refers to nested too deep", QuirkyPdf({}, {deep}), ""},
      {"an unreadable object nothing refers to", QuirkyPdf({}, {unreadable}), ""},
      {"a negative stream length in an object nothing refers to",
       QuirkyPdf({}, {"6 0 obj\n<< /Length -5 >>\nstream\nxx\nendstream\nendobj\n"}), ""},
      {"the free list's head listed in use at offset 0", at_offset_0(QuirkyPdf(), 0), ""},
      {"an object nothing refers to listed at offset 0", at_offset_0(QuirkyPdf({}, {"6 0 obj 1 endobj\n"}), 6), ""},
      {"an object nothing refers to under another number", QuirkyPdf({}, {"7 0 obj\n<< /A 1 >>\nendobj\n"}), ""},
      // A key held more than once with the same value each time, whatever lies between tokens.
      {"a reference held twice", held_by_6("/K 7 0 R /J 1 /K 7  0\nR"), ""},
      {"a string held twice, once in hex", held_by_6("/K (seven) /K <736576656e>"), ""},
      {"a nested array held twice", held_by_6("/K [1 (x) << /A /B >> 7 0 R] /K [ 1 (x)<</A/B>>7 0 R ]"), ""},
      {"a name held three times", held_by_6("/K /Name /J /Name /K /Name /K %a comment\n/Name"), ""},
      {"a key spelled once with an escape", held_by_6("/K 1 /#4B 1"), ""},
      {"nested dictionaries each holding a key twice", held_by_6("/A << /K 1 /K 1 >> /A << /K 1 /K 1 >>"), ""},
      {"a thousand keys held twice", held_by_6(thousand_keys), ""},
      {"a stream's length held twice", content_with(fmt::format("/Length {} ", content.size())), ""},
      {"the trailer's catalog held twice", QuirkyPdf({}, {}, " /Root 1 0 R"), ""},
      {"a key held twice in an object stream", packed_in_6("/K (x) /K (x)"), ""},
      {"a key held twice with other values in an object nothing refers to",
       QuirkyPdf({}, {"6 0 obj\n<< /K 1 /K 2 >>\nendobj\n"}), ""},
      {"an object stream without /N holding what nothing refers to", stream_without_count({12}), ""},
      // Not read whole; the offset is where qpdf found what it did not read.
      {"bytes before endobj in the page tree", junk_in_pages,
       fmt::format("object 2 0 (offset {}): expected endobj", junk_in_pages.find("/Rotate"))},
      {"a number after an object's value", number_after_value,
       fmt::format("object 6 0 (offset {}): expected endobj", number_after_value.find("43\n"))},
      {"stream data glued to its keyword", glued_stream,
       fmt::format("object 4 0 (offset {}): expected endobj", glued_stream.find("stream0"))},
      {"blanks and no line end after stream", QuirkyPdf({{4, StreamObjectText(4, "", content, "  ")}}),
       "stream keyword not followed by proper line terminator"},
      {"a key made up in the page tree", made_up_key,  // qpdf places it just after the "<<"
       fmt::format(
           "object 2 0 (offset {}): expected dictionary key but found non-name object; inserting key /QPDFFake1",
           made_up_key.find("<< /Type /Pages") + 2)},
      {"an unreadable object the catalog refers to", QuirkyPdf({{1, catalog_refers_to_6}}, {unreadable}),
       "object 6/0: error reading object"},
      {"an object the document information refers to nested too deep", QuirkyPdf({}, {deep}, " /Info 6 0 R"),
       "ignoring excessively deeply nested data structure"},
      {"bytes before endobj in a stream's length", junk_in_length,
       fmt::format("object 6 0 (offset {}): expected endobj", junk_in_length.find("15\n"))},
      {"an object the catalog refers to listed at offset 0",
       at_offset_0(QuirkyPdf({{1, catalog_refers_to_6}}, {"6 0 obj 1 endobj\n"}), 6),
       "object 6 0: object has offset 0"},
      {"an object the catalog refers to under another number",
       QuirkyPdf({{1, catalog_refers_to_6}}, {"7 0 obj\n<< /A 1 >>\nendobj\n"}), "expected 6 0 obj"},
      // A key held more than once with values that differ: the first and the last read apart.
      // qpdf places the note just after the dictionary's "<<".
      {"a string held twice with other bytes", other_string,
       fmt::format("object 6 0 (offset {}): dictionary has duplicated key /K; last occurrence overrides earlier ones",
                   other_string.find("<< /K (seven)") + 2)},
      {"a title and an author held twice, the second time empty", norvanta::test_support::TitleHeldTwicePdf(),
       "dictionary has duplicated key /Author"},
      {"a number held twice with another value", held_by_6("/K 1 /K 2"), "dictionary has duplicated key /K"},
      {"an integer and a real of the same value", held_by_6("/K 1 /K 1.0"), "dictionary has duplicated key /K"},
      {"references to two objects", held_by_6("/K 7 0 R /K 8 0 R"), "dictionary has duplicated key /K"},
      {"nested arrays with another item", held_by_6("/K [1 (x)] /K [1 (y)]"), "dictionary has duplicated key /K"},
      {"a value, then null", held_by_6("/K 1 /K null"), "dictionary has duplicated key /K"},
      {"keys spelled apart with other values", held_by_6("/K 1 /#4B 2"), "dictionary has duplicated key /K"},
      {"a stream's length held twice with another value", other_length,
       fmt::format("object 4 0 (offset {}): dictionary has duplicated key /Length",
                   other_length.find("<< /Length 3") + 2)},
      {"the trailer naming another catalog", other_catalog,
       fmt::format("trailer (offset {}): dictionary has duplicated key /Root", other_catalog.rfind("<< /Size") + 2)},
      {"a key held twice with other values in an object stream", packed_in_6("/K (x) /K (y)"),
       "object 6 0 (offset 6): dictionary has duplicated key /K"},
      // An object stream qpdf cannot read, its note naming the object read before it, which
      // nothing refers to: what the stream holds is what was lost.
      {"an object stream without /N holding what the catalog refers to", stream_without_count({11}),
       "object stream 9 has incorrect keys"},
      {"the same holding it beside an object nothing refers to", stream_without_count({11, 12}),
       "object stream 9 has incorrect keys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = Document::Open(Context(), c.pdf);
    ASSERT_TRUE(held) << held.error().Text();
    EXPECT_FALSE(held->Warnings().empty()) << "qpdf noted nothing";
    std::istringstream in(c.pdf);
    auto streamed = Document::OpenStream(Context(), in);
    ASSERT_TRUE(streamed) << streamed.error().Text();
    // The same verdicts (qpdf's text of a failed read names the source).
    EXPECT_EQ(streamed->NotRead().size(), held->NotRead().size());
    Status whole = held->ReadWhole();
    if (c.lost.empty()) {
      EXPECT_TRUE(whole) << whole.error().Text();
      continue;
    }
    EXPECT_FALSE(whole);
    if (whole) continue;
    EXPECT_TRUE(whole.error().Text().starts_with("the document cannot be read whole: ")) << whole.error().Text();
    EXPECT_NE(whole.error().Text().find(c.lost), std::string::npos) << whole.error().Text();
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
