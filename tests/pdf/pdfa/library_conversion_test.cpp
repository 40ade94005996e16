#include "pdf/pdfa/library_conversion.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <iterator>
#include <sstream>

#include "pdf/pdf_test_support.hpp"
#include "pdf/pdfa/xmp_packet.hpp"

namespace norvanta::pdf::pdfa {
namespace {

namespace ts = test_support;

std::string ReadAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

// pdffonts' table: every row says "yes" in the "emb" column (found by the header's offset).
bool AllFontsEmbedded(const std::string& table) {
  std::istringstream lines(table);
  std::string header, rule, line;
  if (!std::getline(lines, header) || !std::getline(lines, rule)) return false;
  std::size_t column = header.find(" emb ");
  if (column == std::string::npos) return false;
  int rows = 0;
  while (std::getline(lines, line)) {
    if (line.size() < column + 4 || line.substr(column + 1, 3) != "yes") return false;
    ++rows;
  }
  return rows > 0;
}

Result<std::string> Convert(const std::string& pdf) {
  std::istringstream in(pdf);
  auto out = ConvertWithLibrary(Context(), in);
  if (!out) return Fail(out.error());
  return ReadAll(**out);
}

// A processed document as the system makes them: RC4-encrypted with an empty user password,
// the system's entries, text in a standard font without a program, plus what archival files
// may not hold: JavaScript run on opening, a hidden annotation, one without appearance.
std::string ProcessedLikeFixture() {
  ts::FixtureOptions options;
  options.encryption = ts::Encryption::kRc4_128;
  options.info = {{"/Title", "Vertrag <1> & \"Anhang\""},
                  {"/NorvantaSalt", "c2FsdA=="},
                  {"/CreationDate", "D:20240131120000+01'00'"}};
  options.edit = [](QPDF& q) {
    q.getRoot().replaceKey("/OpenAction", QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.alert(1)) >>"));
    QPDFObjectHandle page = QPDFObjectHandle(q.getAllPages().front());
    // A font dictionary without /Type, as some producers write them.
    page.getKey("/Resources")
        .getKey("/Font")
        .replaceKey("/F2", QPDFObjectHandle::parse(
                               "<< /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>"));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /F 2 /Contents (note) >>")));
    page.getKey("/Annots").appendItem(q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Annot /Subtype /Link /Rect [40 10 60 30] /A << /S /Launch /F (calc.exe) >> >>")));
  };
  return ts::MakeFixturePdf(options);
}

TEST(LibraryConversion, ProcessedDocumentBecomesPdfA3B) {
  auto converted = Convert(ProcessedLikeFixture());
  ASSERT_TRUE(converted) << converted.error().Text();
  ts::ScratchDir dir;
  auto pdf = dir.Put("out.pdf", *converted);

  std::string report;
  EXPECT_TRUE(ts::QpdfCheckClean(pdf, &report)) << report;

  ts::ToolRun meta = ts::RunTool({"pdfinfo", "-meta", pdf.string()});
  ASSERT_EQ(meta.status, 0) << meta.errors;
  EXPECT_NE(meta.output.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos) << meta.output;
  EXPECT_NE(meta.output.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  EXPECT_NE(meta.output.find("Vertrag &lt;1&gt; &amp; &quot;Anhang&quot;"), std::string::npos);
  EXPECT_NE(meta.output.find("<xmp:CreateDate>2024-01-31T12:00:00+01:00</xmp:CreateDate>"), std::string::npos);
  auto xmp = dir.Put("xmp.xml", meta.output);
  ts::ToolRun lint = ts::RunTool({"xmllint", "--noout", "--nonet", xmp.string()});
  EXPECT_EQ(lint.status, 0) << lint.errors;

  ts::ToolRun fonts = ts::RunTool({"pdffonts", pdf.string()});
  ASSERT_EQ(fonts.status, 0) << fonts.errors;
  EXPECT_NE(fonts.output.find("Helvetica "), std::string::npos) << fonts.output;
  EXPECT_NE(fonts.output.find("Helvetica-Bold"), std::string::npos) << fonts.output;
  EXPECT_TRUE(AllFontsEmbedded(fonts.output)) << fonts.output;

  ts::ToolRun json = ts::RunTool({"qpdf", "--json", "--json-key=encrypt", pdf.string()});
  ASSERT_EQ(json.status, 0) << json.errors;
  auto parsed = nlohmann::json::parse(json.output);
  EXPECT_FALSE(parsed["encrypt"]["encrypted"].get<bool>());

  QPDF q;
  q.processMemoryFile("out", converted->data(), converted->size());
  QPDFObjectHandle root = q.getRoot();
  ASSERT_TRUE(root.getKey("/OutputIntents").isArray());
  QPDFObjectHandle intent = root.getKey("/OutputIntents").getArrayItem(0);
  EXPECT_TRUE(intent.getKey("/S").isNameAndEquals("/GTS_PDFA1"));
  EXPECT_TRUE(intent.getKey("/DestOutputProfile").isStream());
  EXPECT_FALSE(root.hasKey("/OpenAction"));
  EXPECT_TRUE(q.getTrailer().getKey("/ID").isArray());
  EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/NorvantaSalt").getUTF8Value(), "c2FsdA==");
  QPDFObjectHandle annots = QPDFObjectHandle(q.getAllPages().front()).getKey("/Annots");
  ASSERT_EQ(annots.getArrayNItems(), 2);
  EXPECT_EQ(annots.getArrayItem(0).getKey("/F").getIntValue(), 4);
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/AP").getKey("/N").isStream());
  EXPECT_FALSE(annots.getArrayItem(1).hasKey("/A"));
}

TEST(LibraryConversion, AConformingDocumentComesBackUnchanged) {
  auto converted = Convert(ProcessedLikeFixture());
  ASSERT_TRUE(converted) << converted.error().Text();
  std::istringstream in(*converted);
  in.seekg(100);
  auto again = ConvertWithLibrary(Context(), in);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(ReadAll(**again), *converted);
  EXPECT_EQ(in.tellg(), 0);
}

TEST(LibraryConversion, DocumentsItCannotOpenOrMakeConformFail) {
  struct Case {
    const char* name;
    std::string pdf;
    std::string want;
  };
  ts::FixtureOptions locked;
  locked.encryption = ts::Encryption::kAes256;
  locked.user_password = "secret";
  ts::FixtureOptions unknown_font;
  unknown_font.edit = [](QPDF& q) {
    QPDFObjectHandle resources = QPDFObjectHandle(q.getAllPages().front()).getKey("/Resources");
    resources.getKey("/Font").replaceKey("/F9", QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont "
                                                                        "/Frutiger-Roman >>"));
  };
  const Case cases[] = {
      {"needs a user password", ts::MakeFixturePdf(locked), "failed to decrypt pdf: password required"},
      {"not a pdf", "just text\n", "failed to create pdf reader: "},
      {"font without program or substitute", ts::MakeFixturePdf(unknown_font),
       "failed to convert pdf to PDF/A-3B: font Frutiger-Roman is not embedded and has no substitute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = Convert(c.pdf);
    ASSERT_FALSE(converted);
    EXPECT_TRUE(converted.error().Text().starts_with(c.want)) << converted.error().Text();
  }
}

TEST(XmpPacket, PdfDatesBecomeXmpDates) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"D:20240131120000+01'00'", "2024-01-31T12:00:00+01:00"},
      {"D:20240131120000Z", "2024-01-31T12:00:00Z"},
      {"D:2024", "2024-01-01T00:00:00"},
      {"20240131-05'30", "2024-01-31T00:00:00-05:30"},
      {"D:2024013112000", std::nullopt},  // a stray digit: not a date
      {"yesterday", std::nullopt},
      {"D:20240131120000+01'00'junk", std::nullopt},
  };
  for (const auto& [pdf, want] : cases) {
    SCOPED_TRACE(pdf);
    EXPECT_EQ(XmpDate(pdf), want);
  }
}

}  // namespace
}  // namespace norvanta::pdf::pdfa
