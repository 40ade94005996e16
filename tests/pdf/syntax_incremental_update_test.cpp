#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include <fmt/core.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/syntax/document.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "pdf_test_support.hpp"
#include "platform/encoding/base64.hpp"
#include "support/classic_pdf.hpp"

namespace norvanta::pdf::syntax {
namespace {

using test_support::BreakStartxref;
using test_support::Encryption;
using test_support::FixtureOptions;
using test_support::MakeFixturePdf;
using test_support::QpdfCheckClean;
using test_support::RunTool;
using test_support::ScratchDir;
using test_support::XrefKind;

using Change = std::function<void(IncrementalUpdate&)>;

IncrementalUpdate::Output Update(const std::string& input, const Change& change) {
  auto doc = Document::Open(Context(), input);
  EXPECT_TRUE(doc) << doc.error().Text();
  if (!doc) return {};
  IncrementalUpdate update(*doc);
  change(update);
  auto out = update.Write(Context());
  EXPECT_TRUE(out) << out.error().Text();
  return out ? *out : IncrementalUpdate::Output{};
}

void SetInfo(IncrementalUpdate& u, const std::string& key, const std::string& value) {
  auto info = u.Info();
  ASSERT_TRUE(info) << info.error().Text();
  info->replaceKey(key, QPDFObjectHandle::newUnicodeString(value));
}

// Appends a page showing `text`, reusing the first page's resources.
void AddPage(IncrementalUpdate& u, const std::string& text) {
  QPDF& q = u.Qpdf();
  QPDFPageDocumentHelper pages(q);
  QPDFObjectHandle first = pages.getAllPages().at(0).getObjectHandle();
  QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  page.replaceKey("/MediaBox", first.getKey("/MediaBox"));
  page.replaceKey("/Resources", first.getKey("/Resources").shallowCopy());
  page.replaceKey("/Contents", q.newStream("BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET\n"));
  pages.addPage(QPDFPageObjectHelper(page), false);
  ASSERT_TRUE(u.MarkChanged(q.getRoot().getKey("/Pages")));
}

// The value of a "Key:   value" line of pdfinfo's output.
std::string InfoLine(const std::string& report, const std::string& key) {
  const std::string text = "\n" + report;
  size_t at = text.find("\n" + key + ":");
  if (at == std::string::npos) return "<" + key + " missing>";
  size_t from = text.find_first_not_of(' ', at + key.size() + 2);
  return text.substr(from, text.find('\n', from) - from);
}

std::string LastStartxref(const std::string& pdf) {
  size_t at = pdf.rfind("startxref");
  size_t from = pdf.find_first_of("0123456789", at);
  return pdf.substr(from, pdf.find_first_not_of("0123456789", from) - from);
}

std::string FirstId(const std::string& pdf) {
  auto doc = Document::Open(Context(), pdf);
  if (!doc) return "open failed: " + doc.error().Text();
  return doc->Qpdf().getTrailer().getKey("/ID").getArrayItem(0).getStringValue();
}

struct Kind {
  const char* name;
  XrefKind xref;
  Encryption encryption;
};
// The input with the entry of `object` in the table at `table` (the offset of its "\nxref\n")
// pointing seven bytes past the object, so that qpdf has to rebuild the table.
std::string MisplaceTableEntry(std::string pdf, std::size_t table, int object) {
  const std::size_t entry = pdf.find('\n', table + 6) + 1 + static_cast<std::size_t>(object) * 20;
  const long offset = std::stol(pdf.substr(entry, 10));
  pdf.replace(entry, 10, fmt::format("{:010d}", offset + 7));
  return pdf;
}

const Kind kKinds[] = {
    {"table", XrefKind::kTable, Encryption::kNone},
    {"object streams", XrefKind::kObjectStreams, Encryption::kNone},
    {"rc4", XrefKind::kTable, Encryption::kRc4_128},
    {"aes128 object streams", XrefKind::kObjectStreams, Encryption::kAes128},
    {"aes256", XrefKind::kTable, Encryption::kAes256},
};

// The updated bytes written to `dir` once qpdf has found nothing to mend in them; their path.
std::filesystem::path CheckedByQpdf(const ScratchDir& dir, const std::string& bytes) {
  auto file = dir.Put("out.pdf", bytes);
  std::string report;
  EXPECT_TRUE(QpdfCheckClean(file, &report)) << report;
  return file;
}

TEST(SyntaxIncrementalUpdate, AppendsReadableUpdateToEveryKindOfInput) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    FixtureOptions o;
    o.xref = k.xref;
    o.encryption = k.encryption;
    const std::string input = MakeFixturePdf(o);
    const std::string placeholder = HexPlaceholder(32);
    size_t reserved = 99;
    auto out = Update(input, [&](IncrementalUpdate& u) {
      SetInfo(u, "/Title", "Geändert");
      SetInfo(u, "/NorvantaTest", "Grüße ✓ (1)");
      AddPage(u, "Added page");
      QPDFObjectHandle holder =
          u.Qpdf().makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Holder /Contents <> /Note (secret) >>"));
      auto index = u.Reserve(holder, "/Contents", placeholder);
      ASSERT_TRUE(index) << index.error().Text();
      reserved = *index;
    });
    ASSERT_GT(out.bytes.size(), input.size());
    EXPECT_EQ(out.bytes.compare(0, input.size(), input), 0) << "input is not a prefix";
    const std::string tail = out.bytes.substr(input.size());
    EXPECT_NE(tail.find("/Prev " + LastStartxref(input)), std::string::npos);
    const bool stream = k.xref == XrefKind::kObjectStreams;
    EXPECT_EQ(tail.find("/Type /XRef") != std::string::npos, stream);
    EXPECT_EQ(tail.find("\nxref\n") != std::string::npos, !stream);
    EXPECT_EQ(FirstId(out.bytes), FirstId(input));
    if (k.encryption != Encryption::kNone) {
      EXPECT_EQ(tail.find("secret"), std::string::npos) << "string written in the clear";
      EXPECT_EQ(tail.find("Added page"), std::string::npos) << "stream written in the clear";
    }

    ASSERT_EQ(out.spans.size(), 1u);
    ASSERT_EQ(reserved, 0u);
    const ByteSpan span = out.spans[0];
    EXPECT_EQ(span.size(), static_cast<int64_t>(placeholder.size()));
    EXPECT_EQ(out.bytes.substr(span.start, span.size()), placeholder);

    ScratchDir dir;
    auto file = CheckedByQpdf(dir, out.bytes);
    auto info = RunTool({"pdfinfo", "-custom", file.string()});
    EXPECT_EQ(info.status, 0) << info.errors;
    EXPECT_EQ(InfoLine(info.output, "NorvantaTest"), "Grüße ✓ (1)");
    EXPECT_EQ(InfoLine(info.output, "Title"), "Geändert");
    EXPECT_EQ(InfoLine(RunTool({"pdfinfo", file.string()}).output, "Pages"), "2");
    auto text = RunTool({"pdftotext", "-f", "2", "-l", "2", file.string(), "-"});
    EXPECT_NE(text.output.find("Added page"), std::string::npos) << text.output << text.errors;
  }
}

// Every kind of scalar, as qpdf parses it (the second name holds a '#').
const char* const kScalars[] = {"null",       "true",   "false",         "-17",       "3.25",
                                "/Caf#c3#a9", "/b#23c", "(a \\(b\\) c)", "<00ff0d0a>"};

// The object `og` of `pdf` as qpdf reads it, described by DescribeValue.
std::string ReadBack(const std::string& pdf, QPDFObjGen og) {
  QPDF q;
  q.setSuppressWarnings(true);
  q.processMemoryFile("out", pdf.data(), pdf.size());
  return test_support::DescribeValue(q.getObject(og));
}

TEST(SyntaxIncrementalUpdate, IndirectScalarsAreWrittenAsTheirValues) {
  for (Encryption encryption : {Encryption::kNone, Encryption::kRc4_128, Encryption::kAes256}) {
    SCOPED_TRACE(static_cast<int>(encryption));
    FixtureOptions o;
    o.encryption = encryption;
    o.indirect_lengths = true;
    o.edit = [](QPDF& q) {
      QPDFObjectHandle old = QPDFObjectHandle::newArray();
      for (const char* text : kScalars) {
        old.appendItem(q.makeIndirectObject(QPDFObjectHandle::parse(text)));
      }
      q.getTrailer().getKey("/Info").replaceKey("/Old", old);
    };
    const std::string input = MakeFixturePdf(o);

    std::map<QPDFObjGen, std::string> expected;  // object -> its value, unparsed
    auto out = Update(input, [&](IncrementalUpdate& u) {
      QPDF& q = u.Qpdf();
      auto info = u.Info();
      ASSERT_TRUE(info) << info.error().Text();
      // Each existing scalar changed to the next kind.
      QPDFObjectHandle old = info->getKey("/Old");
      ASSERT_EQ(old.getArrayNItems(), static_cast<int>(std::size(kScalars)));
      for (int i = 0; i < old.getArrayNItems(); ++i) {
        QPDFObjGen og = old.getArrayItem(i).getObjGen();
        ASSERT_TRUE(og.isIndirect()) << kScalars[i];
        QPDFObjectHandle value = QPDFObjectHandle::parse(kScalars[(i + 1) % std::size(kScalars)]);
        q.replaceObject(og, value);
        expected[og] = test_support::DescribeValue(value);
        ASSERT_TRUE(u.MarkChanged(q.getObject(og)));
      }
      // Each kind as a new object.
      QPDFObjectHandle fresh = QPDFObjectHandle::newArray();
      for (const char* text : kScalars) {
        QPDFObjectHandle value = q.makeIndirectObject(QPDFObjectHandle::parse(text));
        expected[value.getObjGen()] = test_support::DescribeValue(value);
        fresh.appendItem(value);
      }
      info->replaceKey("/New", fresh);
      // The content stream's /Length object, written again unchanged.
      QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
      QPDFObjectHandle length = page.getKey("/Contents").getDict().getKey("/Length");
      ASSERT_TRUE(length.isIndirect());
      expected[length.getObjGen()] = test_support::DescribeValue(length);
      ASSERT_TRUE(u.MarkChanged(length));
    });
    ASSERT_FALSE(out.bytes.empty());
    for (const auto& [og, value] : expected) {
      EXPECT_EQ(ReadBack(out.bytes, og), value) << og.unparse(' ');
    }
    ScratchDir dir;
    auto file = CheckedByQpdf(dir, out.bytes);
    auto text = RunTool({"pdftotext", file.string(), "-"});
    EXPECT_NE(text.output.find("Page 1"), std::string::npos) << text.output << text.errors;
  }
}

// A dictionary the update rewrites keeps every entry as it stood: a null value stays null (in a
// dictionary inside it too, and in a stream's dictionary), and a reference to an object the file
// does not hold stays that reference. Readers that compare a document revision by revision (a
// certification's /Perms, say) see only what the update added.
TEST(SyntaxIncrementalUpdate, RewrittenDictionariesKeepEveryEntryAsItStood) {
  const std::string input = norvanta::test_support::ClassicPdf({
      "<< /Type /Catalog /Pages 2 0 R /Perms << /DocMDP null >> /Kept null /Gone 9 0 R /List [null 9 0 R] >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
      "<< /Length 14 /DecodeParms null >>\nstream\n0 0 m 9 9 l S\nendstream",
  });
  auto out = Update(input, [](IncrementalUpdate& u) {
    QPDFObjectHandle root = u.Qpdf().getRoot();
    root.replaceKey("/Added", QPDFObjectHandle::newBool(true));
    ASSERT_TRUE(u.MarkChanged(root));
    ASSERT_TRUE(u.MarkChanged(u.Qpdf().getObject(4, 0)));
    SetInfo(u, "/Title", "Kept");  // and a new object, as every revision of the engine's has
  });
  const std::string update = out.bytes.substr(input.size());
  for (const char* entry : {"/Perms << /DocMDP null >>", "/Kept null", "/Gone 9 0 R", "/List [null 9 0 R]",
                            "/DecodeParms null", "/Added true"}) {
    EXPECT_NE(update.find(entry), std::string::npos) << entry << "\n" << update;
  }
  auto again = Document::Open(Context(), out.bytes);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(again->Warnings().empty());
  ScratchDir dir;
  CheckedByQpdf(dir, out.bytes);
}

TEST(SyntaxIncrementalUpdate, EmptyUpdateLeavesTheInputUnchanged) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const Kind& k : kKinds) {
    inputs.emplace_back(k.name, MakeFixturePdf({.xref = k.xref, .encryption = k.encryption}));
  }
  inputs.emplace_back("repaired", BreakStartxref(MakeFixturePdf()));
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    auto out = Update(input, [](IncrementalUpdate&) {});
    EXPECT_EQ(out.bytes, input);
    EXPECT_TRUE(out.spans.empty());
  }
}

// qpdf --check's report on `pdf`, without the file's name.
std::string CheckReport(const std::string& pdf) {
  ScratchDir dir;
  auto file = dir.Put("in.pdf", pdf);
  auto r = RunTool({"qpdf", "--check", file.string()});
  std::string report = r.output + r.errors;
  for (size_t at; (at = report.find(file.string())) != std::string::npos;) {
    report.erase(at, file.string().size());
  }
  return report;
}

// Readers skip white space at the offset startxref gives (qpdf warns of it): the last section is
// still a table, and the update's section must be one too.
TEST(SyntaxIncrementalUpdate, StartxrefBeforeWhiteSpaceStillNamesATable) {
  std::string input = MakeFixturePdf();
  ASSERT_EQ(input.compare(0, 8, "%PDF-1.3"), 0);
  const std::string offset = LastStartxref(input);
  input.replace(input.rfind(offset), offset.size(), std::to_string(std::stoll(offset) - 1));
  ASSERT_EQ(input[std::stoll(offset) - 1], '\n');
  auto in = Document::Open(Context(), input);
  ASSERT_TRUE(in) << in.error().Text();
  ASSERT_FALSE(in->Repaired());

  auto out = Update(input, [](IncrementalUpdate& u) { SetInfo(u, "/Title", "Shifted"); });
  const std::string tail = out.bytes.substr(input.size());
  EXPECT_NE(tail.find("\nxref\n"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("/XRef"), std::string::npos) << tail;
  auto reopened = Document::Open(Context(), out.bytes);
  ASSERT_TRUE(reopened) << reopened.error().Text();
  EXPECT_FALSE(reopened->Repaired());
  EXPECT_EQ(reopened->Qpdf().getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Shifted");
  // qpdf finds nothing wrong but what it found in the input.
  EXPECT_EQ(CheckReport(out.bytes), CheckReport(input));
}

// White space and NUL bytes after the last %%EOF, more than the kilobyte in which readers look
// for startxref, are no damage: the document opens as it is and the update goes after them.
TEST(SyntaxIncrementalUpdate, WhiteSpaceAfterTheLastEofIsIgnored) {
  std::string blanks;
  while (blanks.size() < 1500) blanks += " \r\n\t\f";
  const std::string paddings[] = {std::string(2000, '\0'), blanks, std::string("\n\0\0", 3)};
  for (XrefKind xref : {XrefKind::kTable, XrefKind::kObjectStreams}) {
    for (const std::string& padding : paddings) {
      SCOPED_TRACE(std::to_string(static_cast<int>(xref)) + " " + std::to_string(padding.size()));
      const std::string input = MakeFixturePdf({.xref = xref}) + padding;
      auto doc = Document::Open(Context(), input);
      ASSERT_TRUE(doc) << doc.error().Text();
      EXPECT_FALSE(doc->Repaired());
      EXPECT_EQ(doc->Bytes(), input);

      auto out = Update(input, [](IncrementalUpdate& u) { SetInfo(u, "/Title", "Padded"); });
      ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
      auto reopened = Document::Open(Context(), out.bytes);
      ASSERT_TRUE(reopened) << reopened.error().Text();
      EXPECT_FALSE(reopened->Repaired());
      ScratchDir dir;
      auto file = CheckedByQpdf(dir, out.bytes);
      EXPECT_EQ(InfoLine(RunTool({"pdfinfo", file.string()}).output, "Title"), "Padded");
    }
  }
}

// Sets the /Size of the last trailer (or cross-reference stream, listing its entries in an
// /Index so the stream stays readable).
std::string WithSize(std::string pdf, const std::string& size) {
  const size_t at = pdf.rfind("/Size ");
  const size_t from = at + 6;
  const size_t end = pdf.find_first_not_of("0123456789", from);
  const std::string entries = pdf.substr(from, end - from);
  const bool stream = pdf.find("/Type /XRef") != std::string::npos;
  pdf.replace(at, end - at, (stream ? "/Index [0 " + entries + "] " : "") + "/Size " + size);
  return pdf;
}

// Object numbers and sizes as large as qpdf reads them; a size beyond what a PDF integer holds
// is refused.
TEST(SyntaxIncrementalUpdate, LargeSizesAreKeptOrRefused) {
  struct Case {
    const char* name;
    XrefKind xref;
    std::string size;
    long long written;  // the update's /Size; 0: refused
  };
  const Case cases[] = {
      {"table at the limit", XrefKind::kTable, "2147483647", 2147483647},
      {"stream below the limit", XrefKind::kObjectStreams, "2147483646", 2147483647},
      {"stream at the limit", XrefKind::kObjectStreams, "2147483647", 0},
      {"stream beyond 32 bits", XrefKind::kObjectStreams, "4294967296", 0},
      {"table beyond 32 bits", XrefKind::kTable, "4294967296", 0},
      // The stream's own entry would take the size one past the largest integer.
      {"stream at the largest integer", XrefKind::kObjectStreams, "9223372036854775807", 0},
      {"table at the largest integer", XrefKind::kTable, "9223372036854775807", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = WithSize(MakeFixturePdf({.xref = c.xref}), c.size);
    auto doc = Document::Open(Context(), input);
    ASSERT_TRUE(doc) << doc.error().Text();
    ASSERT_FALSE(doc->Repaired());
    IncrementalUpdate update(*doc);
    SetInfo(update, "/Title", "Large");
    auto out = update.Write(Context());
    if (c.written == 0) {
      ASSERT_FALSE(out) << out->bytes.substr(input.size());
      EXPECT_NE(out.error().Text().find("/Size"), std::string::npos) << out.error().Text();
      continue;
    }
    ASSERT_TRUE(out) << out.error().Text();
    auto reopened = Document::Open(Context(), out->bytes);
    ASSERT_TRUE(reopened) << reopened.error().Text();
    EXPECT_FALSE(reopened->Repaired());
    QPDFObjectHandle trailer = reopened->Qpdf().getTrailer();
    EXPECT_EQ(trailer.getKey("/Size").getIntValue(), c.written);
    EXPECT_EQ(trailer.getKey("/Info").getKey("/Title").getUTF8Value(), "Large");
    // qpdf may warn of the size (when no object has a number that high), of no damage.
    ScratchDir dir;
    auto check = RunTool({"qpdf", "--check", dir.Put("out.pdf", out->bytes).string()});
    EXPECT_TRUE(check.status == 0 || check.status == 3) << check.output << check.errors;
    EXPECT_EQ(check.errors.find("damaged"), std::string::npos) << check.errors;
  }
}

// The header is the first "%PDF-" followed by a version number that starts in the first 1024
// bytes, as qpdf finds it (its text may run past them): offsets in the file and in the update
// count from there, not from a stray "%PDF-" in front of it.
TEST(SyntaxIncrementalUpdate, OffsetsCountFromTheHeaderWithAVersion) {
  auto padded = [](std::size_t size) { return "%PDF-1~" + std::string(size - 8, 'x') + "\n"; };
  const std::string prefixes[] = {"%PDF-x\n",   "%PDF-1\n",  "%PDF-1.\n", "junk %PDF- %PDF-a.b\n",
                                  padded(1020), padded(1023)};
  for (XrefKind xref : {XrefKind::kTable, XrefKind::kObjectStreams}) {
    for (const std::string& prefix : prefixes) {
      SCOPED_TRACE(std::to_string(static_cast<int>(xref)) + " " + prefix.substr(0, 24) + " (" +
                   std::to_string(prefix.size()) + " bytes)");
      const std::string input = prefix + MakeFixturePdf({.xref = xref});
      auto doc = Document::Open(Context(), input);
      ASSERT_TRUE(doc) << doc.error().Text();
      EXPECT_FALSE(doc->Repaired());
      EXPECT_EQ(doc->HeaderOffset(), prefix.size());

      auto out = Update(input, [](IncrementalUpdate& u) {
        SetInfo(u, "/Title", "Behind junk");
        AddPage(u, "Second page");
      });
      auto reopened = Document::Open(Context(), out.bytes);
      ASSERT_TRUE(reopened) << reopened.error().Text();
      EXPECT_FALSE(reopened->Repaired());
      QPDF& q = reopened->Qpdf();
      EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Behind junk");
      EXPECT_EQ(QPDFPageDocumentHelper(q).getAllPages().size(), 2u);
      ScratchDir dir;
      CheckedByQpdf(dir, out.bytes);
    }
  }
}

TEST(SyntaxIncrementalUpdate, DocumentWithoutInfoGetsOne) {
  FixtureOptions o;
  o.info.clear();
  o.encryption = Encryption::kAes128;
  const std::string input = MakeFixturePdf(o);
  auto out = Update(input, [](IncrementalUpdate& u) { SetInfo(u, "/Producer", "tests"); });
  ScratchDir dir;
  auto file = dir.Put("out.pdf", out.bytes);
  EXPECT_TRUE(QpdfCheckClean(file));
  EXPECT_EQ(InfoLine(RunTool({"pdfinfo", file.string()}).output, "Producer"), "tests");
}

TEST(SyntaxIncrementalUpdate, CostFollowsTheUpdateNotTheDocument) {
  const std::string input = MakeFixturePdf({.pages = 400});
  auto out = Update(input, [](IncrementalUpdate& u) { SetInfo(u, "/Title", "Small change"); });
  EXPECT_LT(out.bytes.size() - input.size(), 600u);
}

TEST(SyntaxIncrementalUpdate, UpdatesChainOnXrefStreams) {
  std::string pdf = MakeFixturePdf({.xref = XrefKind::kObjectStreams});
  for (int round = 1; round <= 3; ++round) {
    const std::string before = pdf;
    pdf = Update(before, [&](IncrementalUpdate& u) {
            SetInfo(u, "/Round" + std::to_string(round), "r" + std::to_string(round));
            AddPage(u, "Round " + std::to_string(round));
          }).bytes;
    ASSERT_EQ(pdf.compare(0, before.size(), before), 0);
  }
  ScratchDir dir;
  auto file = CheckedByQpdf(dir, pdf);
  auto info = RunTool({"pdfinfo", "-custom", file.string()});
  EXPECT_EQ(InfoLine(info.output, "Round1"), "r1");
  EXPECT_EQ(InfoLine(info.output, "Round3"), "r3");
  EXPECT_EQ(InfoLine(RunTool({"pdfinfo", file.string()}).output, "Pages"), "4");
}

TEST(SyntaxIncrementalUpdate, RepairedInputGetsACompleteCrossReference) {
  // A damaged file of the other kind (xref stream) is no use here: without a trailer keyword
  // qpdf can't recover it at all.
  {
    const std::string input = BreakStartxref(MakeFixturePdf({.pages = 3}));
    auto out = Update(input, [](IncrementalUpdate& u) { SetInfo(u, "/Title", "Mended"); });
    ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
    ScratchDir dir;
    auto file = CheckedByQpdf(dir, out.bytes);
    auto info = RunTool({"pdfinfo", file.string()});
    EXPECT_EQ(InfoLine(info.output, "Title"), "Mended");
    EXPECT_EQ(InfoLine(info.output, "Pages"), "3");
  }
}

// An encrypted file whose table names a wrong offset for one object: qpdf rebuilds the table,
// and the update must keep the encryption readers find through its trailer.
TEST(SyntaxIncrementalUpdate, RepairedEncryptedInputKeepsItsEncryption) {
  const std::string original =
      MakeFixturePdf({.pages = 2, .encryption = Encryption::kAes256, .info = {{"/Title", "Sealed"}}});
  const std::size_t table = original.rfind("\nxref\n");
  ASSERT_NE(table, std::string::npos);
  const int count = std::stoi(original.substr(original.find(' ', table + 6) + 1));
  // The damaged table is the file's only one, or the first of two (an update follows it).
  const std::string revised = Update(original, [](IncrementalUpdate& u) { SetInfo(u, "/Keywords", "later"); }).bytes;
  for (int damaged = 0; damaged < 2 * count; ++damaged) {
    const int object = damaged % count;
    if (object == 0) continue;
    SCOPED_TRACE(fmt::format("object {} {}", object, damaged < count ? "in the only table" : "below an update"));
    const std::string input = MisplaceTableEntry(damaged < count ? original : revised, table, object);
    auto opened = Document::Open(Context(), input);
    ASSERT_TRUE(opened) << opened.error().Text();
    // An entry the later update lists again is no damage to the file as read.
    if (!opened->Repaired()) continue;

    auto out = Update(input, [](IncrementalUpdate& u) { SetInfo(u, "/Subject", "Mended"); });
    ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
    ScratchDir dir;
    auto file = CheckedByQpdf(dir, out.bytes);
    auto info = RunTool({"pdfinfo", file.string()});
    EXPECT_EQ(InfoLine(info.output, "Encrypted").substr(0, 3), "yes") << info.output;
    EXPECT_EQ(InfoLine(info.output, "Title"), "Sealed") << info.output;
    EXPECT_EQ(InfoLine(info.output, "Subject"), "Mended") << info.output;
    // The program's own reader agrees, without a repair of its own.
    auto reread = Document::Open(Context(), out.bytes);
    ASSERT_TRUE(reread) << reread.error().Text();
    EXPECT_FALSE(reread->Repaired());
    EXPECT_TRUE(reread->Encrypted());
    EXPECT_EQ(reread->Qpdf().getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Sealed");
  }
}

// A damaged file (no cross-reference table) in which objects 4 and 5 exist under two
// generations each, every one of them referred to: a rebuilt table holds all four, a
// cross-reference section only one generation per number.
std::string TwoGenerationsPdf() {
  std::string pdf = "%PDF-1.4\n";
  auto add = [&](const std::string& head, const std::string& body) { pdf += head + " obj\n" + body + "\nendobj\n"; };
  auto stream = [](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  add("1 0", "<< /Type /Catalog /Pages 2 0 R /A 4 0 R /B 4 1 R /S [5 2 R] >>");
  add("2 0", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  add("3 0", "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 5 0 R /Keep << /Z 4 0 R >> >>");
  add("4 0", "(generation zero)");
  add("4 1", "(generation one)");
  add("5 0", stream("/Which (zero)", "0 g 0 0 10 10 re f"));
  add("5 2", stream("/Which (two)", "two's data"));
  return pdf + "trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n999999\n%%EOF\n";
}

// Every object of a file as qpdf's JSON shows it ("obj:N G R" -> value, "trailer" -> value).
nlohmann::json QpdfObjects(const std::filesystem::path& pdf) {
  auto r = RunTool({"qpdf", "--json", "--json-key=qpdf", "--json-stream-data=inline", pdf.string()});
  EXPECT_EQ(r.status, 0) << r.errors;
  nlohmann::json objects = nlohmann::json::parse(r.output, nullptr, false);
  if (objects.is_discarded()) return {};
  return objects["qpdf"][1];
}

// The object a JSON reference ("N G R") names, as qpdf reads it: a value, or a stream as
// "<dict /Which> data:<bytes>". An unresolvable reference reads "null".
std::string Follow(const nlohmann::json& objects, const nlohmann::json& ref) {
  if (!ref.is_string()) return "not a reference: " + ref.dump();
  auto it = objects.find("obj:" + ref.get<std::string>());
  if (it == objects.end()) return "null";
  if (it->contains("value")) return (*it)["value"].dump();
  const nlohmann::json& s = (*it)["stream"];
  auto data = encoding::Base64Decode(s["data"].get<std::string>());
  return s["dict"]["/Which"].dump() + " data:" + (data ? std::string(data->begin(), data->end()) : "?");
}

TEST(SyntaxIncrementalUpdate, RepairedTableWithTwoGenerationsOfANumberKeepsBoth) {
  struct Case {
    const char* name;
    Change change;
    std::string a;  // what the catalog's /A (4 0 R in the input) reads
  };
  const Case cases[] = {
      {"only the information changes", [](IncrementalUpdate& u) { SetInfo(u, "/Title", "Mended"); },
       R"("u:generation zero")"},
      {"the lower generation changes too",
       [](IncrementalUpdate& u) {
         SetInfo(u, "/Title", "Mended");
         u.Qpdf().replaceObject(QPDFObjGen(4, 0), QPDFObjectHandle::newString("changed"));
         ASSERT_TRUE(u.MarkChanged(u.Qpdf().getObject(4, 0)));
       },
       R"("u:changed")"},
  };
  const std::string input = TwoGenerationsPdf();
  {
    auto doc = Document::Open(Context(), input);
    ASSERT_TRUE(doc) << doc.error().Text();
    ASSERT_TRUE(doc->Repaired());
    ASSERT_EQ(doc->Qpdf().getObject(4, 0).getUTF8Value(), "generation zero");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = Update(input, c.change);
    ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
    ScratchDir dir;
    auto file = CheckedByQpdf(dir, out.bytes);

    nlohmann::json objects = QpdfObjects(file);
    const nlohmann::json& root = objects["obj:1 0 R"]["value"];
    EXPECT_EQ(Follow(objects, root["/A"]), c.a);
    EXPECT_EQ(Follow(objects, root["/B"]), R"("u:generation one")");
    EXPECT_EQ(Follow(objects, root["/S"][0]), R"("u:two" data:two's data)");
    const nlohmann::json& page = objects["obj:3 0 R"]["value"];
    EXPECT_EQ(Follow(objects, page["/Contents"]), R"("u:zero" data:0 g 0 0 10 10 re f)");
    EXPECT_EQ(Follow(objects, page["/Keep"]["/Z"]), c.a);
    auto title = Follow(objects, objects["trailer"]["value"]["/Info"]);
    EXPECT_NE(title.find("Mended"), std::string::npos) << title;
  }
}

TEST(SyntaxIncrementalUpdate, RefusesRepairedInputThatCarriesSignatures) {
  // A signature dictionary (its value needn't be a real signature for this check).
  std::string signed_pdf = Update(MakeFixturePdf(), [](IncrementalUpdate& u) {
                             QPDFObjectHandle sig = u.Qpdf().makeIndirectObject(
                                 QPDFObjectHandle::parse("<< /Type /Sig /ByteRange [0 1 2 3] "
                                                         "/Contents <00> >>"));
                             u.Info()->replaceKey("/Sig", sig);
                           }).bytes;
  auto doc = Document::Open(Context(), BreakStartxref(signed_pdf));
  ASSERT_TRUE(doc) << doc.error().Text();
  ASSERT_TRUE(doc->Repaired());
  EXPECT_TRUE(doc->RepairedWithSignatures());
  IncrementalUpdate update(*doc);
  auto out = update.Write(Context());
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().Text().find("signatures"), std::string::npos) << out.error().Text();
}

// Only a signature field whose value is a signature dictionary (with /ByteRange and /Contents)
// makes a damaged document refuse updates; an empty placeholder field does not.
TEST(SyntaxIncrementalUpdate, RepairedInputWithAnUnsignedSignatureFieldAcceptsAnUpdate) {
  struct Case {
    const char* name;
    const char* value;  // the field's /V, parsed by qpdf; empty: none
    bool indirect;      // the value as an indirect object
    bool signed_;
  };
  const Case cases[] = {
      {"empty field", "", false, false},
      {"value without signature", "<< /Type /Sig /Filter /Adobe.PPKLite >>", true, false},
      {"direct signature", "<< /Type /Sig /ByteRange [0 1 2 3] /Contents <00> >>", false, true},
      {"indirect signature", "<< /ByteRange [0 1 2 3] /Contents <00> >>", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureOptions o;
    o.edit = [&c](QPDF& q) {
      QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
      QPDFObjectHandle field =
          q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signature1) /F 4 "
                                                       "/Rect [10 10 110 40] >>"));
      if (*c.value != '\0') {
        QPDFObjectHandle value = QPDFObjectHandle::parse(c.value);
        field.replaceKey("/V", c.indirect ? q.makeIndirectObject(value) : value);
      }
      field.replaceKey("/P", page);
      page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
      QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
      form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
      q.getRoot().replaceKey("/AcroForm", form);
    };
    const std::string input = BreakStartxref(MakeFixturePdf(o));
    auto doc = Document::Open(Context(), input);
    ASSERT_TRUE(doc) << doc.error().Text();
    ASSERT_TRUE(doc->Repaired());
    EXPECT_EQ(doc->CarriesSignatures(), c.signed_);
    EXPECT_EQ(doc->RepairedWithSignatures(), c.signed_);
    IncrementalUpdate update(*doc);
    SetInfo(update, "/Title", "Updated");
    auto out = update.Write(Context());
    ASSERT_EQ(static_cast<bool>(out), !c.signed_) << (out ? "" : out.error().Text());
    if (!out) continue;
    ScratchDir dir;
    auto file = CheckedByQpdf(dir, out->bytes);
    EXPECT_EQ(InfoLine(RunTool({"pdfinfo", file.string()}).output, "Title"), "Updated");
  }
}

// A damaged file whose trailer names as /Encrypt a stream left open at the end of the file
// (no "endstream"): qpdf reads that object as null and the file as unencrypted.
std::string OpenStreamAtTheEndPdf() {
  std::string pdf = "%PDF-1.7\n";
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  pdf += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
  pdf += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>\nendobj\n";
  pdf += "4 0 obj\n<< /Filter /Standard /V 5 /R 6 /Length 256 >>\nstream\n";
  for (int i = 0; i < 300; ++i) pdf += static_cast<char>('#' + (i * 7 + 3) % 90);
  pdf += "\ntrailer << /Root 1 0 R /Size 5 /Encrypt 4 0 R >>\nstartxref\n9999\n%%EOF\n";
  return pdf;
}

// An object qpdf could read only by working around damage keeps the value it had: the update
// writes it anew rather than pointing at bytes a reader would now read otherwise (the open
// stream would take the update's own bytes for its data).
TEST(SyntaxIncrementalUpdate, DamagedObjectsOfARepairedFileReadBackTheSame) {
  struct Case {
    const char* name;
    bool mark_damaged;
  };
  const std::string input = OpenStreamAtTheEndPdf();
  {
    auto doc = Document::Open(Context(), input);
    ASSERT_TRUE(doc) << doc.error().Text();
    ASSERT_TRUE(doc->Repaired());
    ASSERT_FALSE(doc->Encrypted());
    ASSERT_TRUE(doc->Qpdf().getObject(4, 0).isNull());
    EXPECT_TRUE(doc->DamagedObjects().contains(QPDFObjGen(4, 0)));
  }
  for (const Case c : {Case{"left alone", false}, Case{"marked changed", true}}) {
    SCOPED_TRACE(c.name);
    auto out = Update(input, [&](IncrementalUpdate& u) {
      SetInfo(u, "/Title", "Mended");
      // A stream in the update gives the open stream an "endstream" to run into.
      u.Qpdf().getRoot().replaceKey("/Extra", u.Qpdf().newStream("endstream data"));
      ASSERT_TRUE(u.MarkChanged(u.Qpdf().getRoot()));
      // Not an encryption dictionary of this (unencrypted) document: an object like any other.
      if (c.mark_damaged) {
        ASSERT_TRUE(u.MarkChanged(u.Qpdf().getObject(4, 0)));
      }
    });
    ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
    auto again = Document::Open(Context(), out.bytes);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_FALSE(again->Repaired());
    QPDFObjectHandle damaged = again->Qpdf().getObject(4, 0);
    EXPECT_TRUE(damaged.isNull()) << damaged.getTypeName();
    EXPECT_EQ(again->Qpdf().getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Mended");
  }
}

// Objects no file can hold: a damaged file (no valid startxref) with an object numbered 0 and
// references under a negative number or generation, which qpdf keeps in its model as objects
// reading as null.
std::string ObjectsOutsideTheNumberRangePdf() {
  std::string pdf = "%PDF-1.7\n";
  pdf += "0 0 obj\n<< /Zero true >>\nendobj\n";
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Negative -3 0 R /List [1 -3 0 R 0 0 R] /Below 7 -3 R >>\nendobj\n";
  pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  pdf += "trailer << /Root 1 0 R /Size 3 >>\nstartxref\n9999\n%%EOF\n";
  return pdf;
}

// Every object of the model marked as changed (as a caller touching whatever it reaches would)
// gives an update whose cross-reference section lists only numbers from 1 up: "-3 1" or an
// object 0 in use made readers rebuild the table and take the file's first trailer, losing the
// update's /Info. Objects outside the range read as null before and after.
TEST(SyntaxIncrementalUpdate, ObjectsOutsideTheNumberRangeAreNotWritten) {
  const std::string input = ObjectsOutsideTheNumberRangePdf();
  std::map<QPDFObjGen, std::string> before;
  auto out = Update(input, [&](IncrementalUpdate& u) {
    ASSERT_TRUE(u.Doc().Repaired());
    for (QPDFObjectHandle obj : u.Qpdf().getAllObjects()) {
      before[obj.getObjGen()] = obj.unparseResolved();
      // qpdf takes an object numbered 0 for a direct one.
      if (obj.isIndirect()) {
        EXPECT_TRUE(u.MarkChanged(obj)) << obj.getObjGen().unparse(' ');
      }
    }
    ASSERT_TRUE(before.contains(QPDFObjGen(-3, 0)) && before.contains(QPDFObjGen(0, 0)) &&
                before.contains(QPDFObjGen(7, -3)));
    SetInfo(u, "/Title", "Kept");
  });
  ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
  const std::string update = out.bytes.substr(input.size());
  EXPECT_EQ(update.find("-3 0 obj"), std::string::npos) << update;
  EXPECT_EQ(update.find("\n0 0 obj"), std::string::npos) << update;
  EXPECT_EQ(update.find("7 -3 obj"), std::string::npos) << update;
  auto again = Document::Open(Context(), out.bytes);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->Repaired()) << update;
  QPDF& q = again->Qpdf();
  EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Kept");
  for (const auto& [og, text] : before) {
    EXPECT_EQ(q.getObject(og).unparseResolved(), text) << og.unparse(' ');
  }
  ScratchDir dir;
  CheckedByQpdf(dir, out.bytes);

  // Given a value, such an object can't be written: refused rather than lost.
  auto doc = Document::Open(Context(), input);
  ASSERT_TRUE(doc) << doc.error().Text();
  doc->Qpdf().replaceObject(QPDFObjGen(-3, 0), QPDFObjectHandle::newInteger(5));
  IncrementalUpdate valued(*doc);
  EXPECT_FALSE(valued.MarkChanged(doc->Qpdf().getObject(-3, 0)));
}

// Objects a damaged file holds under numbers below 1, which qpdf's rebuilt table lists and
// reads: no cross-reference section can list them, so the update keeps them under new numbers
// and rewrites what refers to them; before, they read as null after the update.
TEST(SyntaxIncrementalUpdate, ObjectsBelowNumberOneKeepTheirValuesUnderNewNumbers) {
  std::string input = "%PDF-1.7\n";
  input += "-4 0 obj\n<< /Type /Kept /Value 7 >>\nendobj\n";
  input += "-5 0 obj\n<< /Orphan true >>\nendobj\n";
  input += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R /Kept -4 0 R >>\nendobj\n";
  input += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  input += "trailer << /Root 1 0 R /Size 3 >>\nstartxref\n9999\n%%EOF\n";
  auto out = Update(input, [](IncrementalUpdate& u) {
    ASSERT_TRUE(u.Doc().Repaired());
    ASSERT_TRUE(u.Qpdf().getObject(-4, 0).isDictionary());
    SetInfo(u, "/Title", "Kept");
  });
  ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
  const std::string update = out.bytes.substr(input.size());
  EXPECT_EQ(update.find("-4 0 obj"), std::string::npos) << update;
  EXPECT_NE(update.find("/Orphan true"), std::string::npos) << update;
  auto again = Document::Open(Context(), out.bytes);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->Repaired()) << update;
  QPDF& q = again->Qpdf();
  QPDFObjectHandle kept = q.getRoot().getKey("/Kept");
  EXPECT_TRUE(kept.isIndirect() && kept.getObjectID() > 2) << kept.unparse();
  EXPECT_EQ(kept.getKey("/Value").getIntValue(), 7);
  EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Kept");
  ScratchDir dir;
  CheckedByQpdf(dir, out.bytes);

  // An encryption dictionary under such a number can't move: the update is refused.
  std::string sealed = MakeFixturePdf({.encryption = Encryption::kAes256});
  const std::string reference = sealed.substr(sealed.find("/Encrypt ") + 9);
  const std::string number = reference.substr(0, reference.find(' '));
  sealed = BreakStartxref(std::move(sealed));
  sealed.replace(sealed.find("\n" + number + " 0 obj"), number.size() + 1, "\n-" + number);
  sealed.replace(sealed.find("/Encrypt " + number), 9 + number.size(), "/Encrypt -" + number);
  auto doc = Document::Open(Context(), sealed);
  ASSERT_TRUE(doc) << doc.error().Text();
  ASSERT_TRUE(doc->Encrypted() && doc->Repaired());
  IncrementalUpdate refused(*doc);
  SetInfo(refused, "/Title", "Moved");
  auto written = refused.Write(Context());
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().Text().find("the encryption dictionary is object -" + number), std::string::npos)
      << written.error().Text();
}

// A file whose cross-reference stream lists its page tree under generation 70000, in a
// generation field of four bytes.
std::string WideGenerationStreamPdf() {
  std::string pdf = "%PDF-1.7\n";
  const size_t catalog = pdf.size();
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 70000 R >>\nendobj\n";
  const size_t pages = pdf.size();
  pdf += "2 70000 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const size_t xref = pdf.size();
  std::string rows;
  auto row = [&](int type, size_t offset, std::uint32_t generation) {
    rows += static_cast<char>(type);
    rows += static_cast<char>(offset >> 8);
    rows += static_cast<char>(offset);
    for (int b = 3; b >= 0; --b) rows += static_cast<char>(generation >> (8 * b));
  };
  row(0, 0, 65535);
  row(1, catalog, 0);
  row(1, pages, 70000);
  row(1, xref, 0);
  pdf += "3 0 obj\n<< /Type /XRef /Size 4 /W [1 2 4] /Root 1 0 R /Length " + std::to_string(rows.size()) +
         " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Generations past 65535 (readers accept them): a cross-reference stream of the update gives
// them the width they need, where two bytes cut 70000 to 4464 and the page tree read as null; a
// table, whose entries hold five digits, can't list 1234567 and the update fails, rather than
// write an entry readers must repair.
TEST(SyntaxIncrementalUpdate, LargeGenerationsAreListedWhole) {
  const QPDFObjGen pages(2, 70000);
  auto out = Update(WideGenerationStreamPdf(), [&](IncrementalUpdate& u) {
    QPDFObjectHandle tree = u.Qpdf().getObject(pages);
    ASSERT_TRUE(tree.isDictionary());
    tree.replaceKey("/Marked", QPDFObjectHandle::newBool(true));
    ASSERT_TRUE(u.MarkChanged(tree));
    SetInfo(u, "/Title", "Wide");
  });
  auto again = Document::Open(Context(), out.bytes);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->Repaired());
  EXPECT_TRUE(again->Qpdf().getObject(pages).getKey("/Marked").isBool());
  EXPECT_EQ(again->Qpdf().getTrailer().getKey("/Info").getKey("/Title").getUTF8Value(), "Wide");
  ScratchDir dir;
  CheckedByQpdf(dir, out.bytes);

  std::string table = "%PDF-1.7\n1 1234567 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  table += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  table += "trailer << /Root 1 1234567 R /Size 3 >>\nstartxref\n9999\n%%EOF\n";
  auto doc = Document::Open(Context(), table);
  ASSERT_TRUE(doc) << doc.error().Text();
  ASSERT_TRUE(doc->Repaired());
  IncrementalUpdate update(*doc);
  SetInfo(update, "/Title", "Too wide");
  auto refused = update.Write(Context());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("generation"), std::string::npos) << refused.error().Text();
}

TEST(SyntaxIncrementalUpdate, RejectsMisuse) {
  auto doc = Document::Open(Context(), MakeFixturePdf({.encryption = Encryption::kAes128}));
  ASSERT_TRUE(doc);
  IncrementalUpdate u(*doc);
  QPDF& q = doc->Qpdf();
  EXPECT_FALSE(u.MarkChanged(QPDFObjectHandle::newDictionary()));
  EXPECT_FALSE(u.MarkChanged(q.getTrailer().getKey("/Encrypt")));
  EXPECT_FALSE(u.Reserve(QPDFObjectHandle::newDictionary(), "/Contents", "<00>"));
  QPDFObjectHandle holder = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
  EXPECT_TRUE(u.Reserve(holder, "/Contents", "<00>"));
  EXPECT_FALSE(u.Reserve(holder, "/Contents", "<00>"));
  EXPECT_TRUE(u.Write(Context()));
  EXPECT_FALSE(u.Write(Context()));
}

TEST(SyntaxIncrementalUpdate, PatchesStayInsideTheirPlaceholders) {
  std::string bytes = "ab" + HexPlaceholder(2) + "cd" + ByteRangePlaceholder() + "ef";
  const ByteSpan hex{2, 8};
  const ByteSpan range{10, 10 + static_cast<int64_t>(ByteRangePlaceholder().size())};
  ASSERT_TRUE(PatchHex(bytes, hex, "\x01"));
  EXPECT_EQ(bytes.substr(0, 10), "ab<0100>cd");
  EXPECT_FALSE(PatchHex(bytes, hex, "abc"));
  EXPECT_FALSE(PatchHex(bytes, ByteSpan{2, 100}, ""));
  ASSERT_TRUE(PatchByteRange(bytes, range, hex));
  const std::string expected = "[0 2 8 " + std::to_string(bytes.size() - 8);
  EXPECT_EQ(bytes.substr(10, expected.size()), expected);
  EXPECT_EQ(bytes.substr(range.end - 1), "]ef");
  EXPECT_EQ(bytes.size(), 12 + ByteRangePlaceholder().size());
}

// A signature dictionary whose /Contents is reserved and whose /ByteRange is patched in place,
// signed over the two ranges by openssl, is what a PDF verifier accepts.
TEST(SyntaxIncrementalUpdate, ReservedSignatureValueVerifiesWithPdfsig) {
  ScratchDir dir;
  const test_support::TestPki pki = test_support::MakeTestPki(dir);
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const Kind& k : kKinds)
    inputs.emplace_back(k.name, MakeFixturePdf({.xref = k.xref, .encryption = k.encryption}));
  // An encrypted file whose table qpdf has to rebuild.
  const std::string sealed = MakeFixturePdf({.encryption = Encryption::kAes256});
  inputs.emplace_back("repaired aes256", MisplaceTableEntry(sealed, sealed.rfind("\nxref\n"), 1));
  ASSERT_TRUE(Document::Open(Context(), inputs.back().second)->Repaired());
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    size_t contents_index = 0, range_index = 0;
    auto out = Update(input, [&](IncrementalUpdate& u) {
      QPDF& q = u.Qpdf();
      QPDFObjectHandle sig = q.makeIndirectObject(
          QPDFObjectHandle::parse("<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached "
                                  "/M (D:20240102030405+00'00') /Name (Test Signer) /Contents <> /ByteRange [] >>"));
      QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
      QPDFObjectHandle field = q.makeIndirectObject(
          QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Widget /FT /Sig /T (sig1) /F 132 /Rect [0 0 0 0] >>"));
      field.replaceKey("/V", sig);
      field.replaceKey("/P", page);
      page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
      ASSERT_TRUE(u.MarkChanged(page));
      QPDFObjectHandle form = QPDFObjectHandle::parse("<< /SigFlags 3 >>");
      form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
      q.getRoot().replaceKey("/AcroForm", form);
      ASSERT_TRUE(u.MarkChanged(q.getRoot()));
      contents_index = *u.Reserve(sig, "/Contents", HexPlaceholder(8192));
      range_index = *u.Reserve(sig, "/ByteRange", ByteRangePlaceholder());
    });
    std::string pdf = out.bytes;
    ASSERT_EQ(out.spans.size(), 2u);
    const ByteSpan contents = out.spans[contents_index];
    ASSERT_TRUE(PatchByteRange(pdf, out.spans[range_index], contents));
    const std::string signed_part = pdf.substr(0, contents.start) + pdf.substr(static_cast<size_t>(contents.end));
    auto data = dir.Put("data.bin", signed_part);
    auto der = dir / "sig.der";
    auto cms = RunTool({"openssl", "cms", "-sign", "-binary", "-cades", "-md", "sha256", "-in", data.string(),
                        "-signer", pki.signer_cert.string(), "-inkey", pki.signer_key.string(), "-certfile",
                        pki.ca_cert.string(), "-outform", "DER", "-out", der.string()});
    ASSERT_EQ(cms.status, 0) << cms.errors;
    ASSERT_TRUE(PatchHex(pdf, contents, test_support::ReadFile(der)));
    ASSERT_EQ(pdf.size(), out.bytes.size());

    auto file = dir.Put("signed.pdf", pdf);
    std::string report;
    EXPECT_TRUE(QpdfCheckClean(file, &report)) << report;
    auto check = RunTool({"pdfsig", file.string()});
    EXPECT_NE(check.output.find("Signature is Valid"), std::string::npos) << check.output << check.errors;
  }
}

// Damaged documents that readers open stay readable after an update: qpdf opens the output with
// the input's pages and encryption, poppler opens it without an error where it opened the input,
// both read back the entry the update set, and the program's own reader reads it without a
// repair of its own.
TEST(SyntaxIncrementalUpdate, DamagedInputsStayReadableAfterAnUpdate) {
  ScratchDir dir;
  for (const std::string& name : test_support::DamagedFixtureNames()) {
    SCOPED_TRACE(name);
    const std::string input = test_support::DamagedFixture(name);
    const test_support::ReadersView before = test_support::ReadWithTools(dir.Put("in-" + name, input));
    ASSERT_TRUE(before.qpdf_opens) << before.report;
    auto out = Update(input, [](IncrementalUpdate& u) { SetInfo(u, "/Subject", "Mended"); });
    ASSERT_EQ(out.bytes.compare(0, input.size(), input), 0);
    const test_support::ReadersView after = test_support::ReadWithTools(dir.Put("out-" + name, out.bytes));
    EXPECT_TRUE(after.qpdf_opens) << after.report;
    EXPECT_FALSE(after.qpdf_repairs) << after.report;
    EXPECT_EQ(after.pages, before.pages) << after.report;
    EXPECT_EQ(after.encryption, before.encryption) << after.report;
    if (before.poppler_opens) {
      EXPECT_TRUE(after.poppler_opens) << after.report;
      EXPECT_EQ(after.Info("Subject"), "Mended") << after.report;
    }
    auto reread = Document::Open(Context(), out.bytes);
    ASSERT_TRUE(reread) << reread.error().Text();
    EXPECT_FALSE(reread->Repaired());
    EXPECT_EQ(reread->Qpdf().getTrailer().getKey("/Info").getKey("/Subject").getUTF8Value(), "Mended");
  }
}

}  // namespace
}  // namespace norvanta::pdf::syntax
