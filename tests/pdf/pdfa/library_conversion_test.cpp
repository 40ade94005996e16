/*
 * Tests the conversion to PDF/A-3B that works through a library, together with the profile check
 * and the XMP metadata code it goes with. Most conversion tests start from one fixture that breaks
 * several archival rules at once, convert it, and inspect the result with outside tools and with
 * qpdf. A converted document then serves as a known good base: a single edit breaks one clause,
 * the check must name it, and a second conversion must mend or refuse it. The XMP tests need no
 * document and compare information dictionaries, packets and dates directly.
 */
#include "pdf/pdfa/library_conversion.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <functional>
#include <iterator>
#include <sstream>

#include "pdf/pdf_test_support.hpp"
#include "pdf/pdfa/pdfa3b_profile.hpp"
#include "pdf/pdfa/xmp_info.hpp"
#include "pdf/pdfa/xmp_packet.hpp"

namespace norvanta::pdf::pdfa {
namespace {

namespace ts = test_support;

// Reads from the stream's current position to its end, byte for byte; the buffer iterators do not
// skip whitespace as formatted input would.
std::string ReadAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

// pdffonts' table: every row says "yes" in the "emb" column (found by the header's offset).
bool AllFontsEmbedded(const std::string& table) {
  std::istringstream lines(table);
  std::string header, rule, line;
  if (!std::getline(lines, header) || !std::getline(lines, rule)) return false;
  // The match starts at the space before the word, hence the + 1 below. If " emb " is found at 40,
  // characters 41 to 43 of each row must be "yes".
  std::size_t column = header.find(" emb ");
  if (column == std::string::npos) return false;
  int rows = 0;
  while (std::getline(lines, line)) {
    // The length test comes first so that a short row counts as not embedded and substr never
    // starts past the end.
    if (line.size() < column + 4 || line.substr(column + 1, 3) != "yes") return false;
    ++rows;
  }
  // A table without rows is a failure, or a document that lost its fonts would pass.
  return rows > 0;
}

// Drains the resulting stream into a string, so tests can compare and reopen the bytes; a failed
// conversion passes its error on unchanged.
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
  // The title holds <, >, & and quotes, each of which has to be escaped in the XMP packet, and the
  // date has a zone offset that must be carried over.
  options.info = {{"/Title", "Vertrag <1> & \"Anhang\""},
                  {"/NorvantaSalt", "c2FsdA=="},
                  {"/CreationDate", "D:20240131120000+01'00'"}};
  options.edit = [](QPDF& q) {
    // Set through the fixture's edit hook, because the fixture options have no field for catalog
    // entries or annotations.
    q.getRoot().replaceKey("/OpenAction", QPDFObjectHandle::parse("<< /S /JavaScript /JS (app.alert(1)) >>"));
    QPDFObjectHandle page = QPDFObjectHandle(q.getAllPages().front());
    // A font dictionary without /Type, as some producers write them.
    page.getKey("/Resources")
        .getKey("/Font")
        .replaceKey("/F2", QPDFObjectHandle::parse(
                               "<< /Subtype /TrueType /BaseFont /Arial,Bold /Encoding /WinAnsiEncoding >>"));
    page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    // /F 2 is the Hidden flag, and there is no /AP, so this annotation needs both its flags
    // changed and an appearance made.
    page.getKey("/Annots").appendItem(q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Text /Rect [10 10 30 30] /F 2 /Contents (note) >>")));
    // The link itself may stay, but its /Launch action may not.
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
  // qpdf judges the structure of the file independently of the code that wrote it; the report is
  // printed if the check fails.
  EXPECT_TRUE(ts::QpdfCheckClean(pdf, &report)) << report;

  ts::ToolRun meta = ts::RunTool({"pdfinfo", "-meta", pdf.string()});
  ASSERT_EQ(meta.status, 0) << meta.errors;
  EXPECT_NE(meta.output.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos) << meta.output;
  EXPECT_NE(meta.output.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  EXPECT_NE(meta.output.find("Vertrag &lt;1&gt; &amp; &quot;Anhang&quot;"), std::string::npos);
  EXPECT_NE(meta.output.find("<xmp:CreateDate>2024-01-31T12:00:00+01:00</xmp:CreateDate>"), std::string::npos);
  // A separate XML parser reads the packet, since the substring checks above would also pass on
  // XML that is not well-formed.
  auto xmp = dir.Put("xmp.xml", meta.output);
  ts::ToolRun lint = ts::RunTool({"xmllint", "--noout", "--nonet", xmp.string()});
  EXPECT_EQ(lint.status, 0) << lint.errors;

  ts::ToolRun fonts = ts::RunTool({"pdffonts", pdf.string()});
  ASSERT_EQ(fonts.status, 0) << fonts.errors;
  // The trailing space keeps this from matching Helvetica-Bold. The fixture never names
  // Helvetica-Bold, so the row looked for next can only come from substituting its Arial,Bold
  // font.
  EXPECT_NE(fonts.output.find("Helvetica "), std::string::npos) << fonts.output;
  EXPECT_NE(fonts.output.find("Helvetica-Bold"), std::string::npos) << fonts.output;
  EXPECT_TRUE(AllFontsEmbedded(fonts.output)) << fonts.output;

  ts::ToolRun json = ts::RunTool({"qpdf", "--json", "--json-key=encrypt", pdf.string()});
  ASSERT_EQ(json.status, 0) << json.errors;
  auto parsed = nlohmann::json::parse(json.output);
  // The input was encrypted, and PDF/A does not allow encryption, so the conversion has to drop it
  // and not just copy the file's settings.
  EXPECT_FALSE(parsed["encrypt"]["encrypted"].get<bool>());

  QPDF q;
  q.processMemoryFile("out", converted->data(), converted->size());
  QPDFObjectHandle root = q.getRoot();
  ASSERT_TRUE(root.getKey("/OutputIntents").isArray());
  QPDFObjectHandle intent = root.getKey("/OutputIntents").getArrayItem(0);
  // This subtype is used by every part of PDF/A, so it is right for part 3 too.
  EXPECT_TRUE(intent.getKey("/S").isNameAndEquals("/GTS_PDFA1"));
  EXPECT_TRUE(intent.getKey("/DestOutputProfile").isStream());
  EXPECT_FALSE(root.hasKey("/OpenAction"));
  EXPECT_TRUE(q.getTrailer().getKey("/ID").isArray());
  EXPECT_EQ(q.getTrailer().getKey("/Info").getKey("/NorvantaSalt").getUTF8Value(), "c2FsdA==");
  QPDFObjectHandle annots = QPDFObjectHandle(q.getAllPages().front()).getKey("/Annots");
  // Both annotations must survive, and the fatal assertion keeps the indexing below in range.
  ASSERT_EQ(annots.getArrayNItems(), 2);
  // The flags go from 2 (Hidden) to 4 (Print): the annotation becomes visible and printable
  // instead of being removed.
  EXPECT_EQ(annots.getArrayItem(0).getKey("/F").getIntValue(), 4);
  EXPECT_TRUE(annots.getArrayItem(0).getKey("/AP").getKey("/N").isStream());
  EXPECT_FALSE(annots.getArrayItem(1).hasKey("/A"));
}

TEST(LibraryConversion, AConformingDocumentComesBackUnchanged) {
  auto converted = Convert(ProcessedLikeFixture());
  ASSERT_TRUE(converted) << converted.error().Text();
  std::istringstream in(*converted);
  // Starting in the middle of the stream shows that the conversion reads the whole document
  // wherever the caller left the position.
  in.seekg(100);
  auto again = ConvertWithLibrary(Context(), in);
  ASSERT_TRUE(again) << again.error().Text();
  // Equality of bytes, not just of content: a document that already conforms must not be written
  // anew.
  EXPECT_EQ(ReadAll(**again), *converted);
  // The result has been read to its end by now, yet the input stands at its start, so the two do
  // not share a position.
  EXPECT_EQ(in.tellg(), 0);
}

TEST(LibraryConversion, DocumentsItCannotOpenOrMakeConformFail) {
  struct Case {
    const char* name;
    std::string pdf;
    // Only the beginning of the message is compared, so the detail that follows "failed to create
    // pdf reader: " is left open.
    std::string want;
  };
  ts::FixtureOptions locked;
  locked.encryption = ts::Encryption::kAes256;
  // Unlike the empty password of the processed fixture, this one has to be supplied, and the
  // conversion has no way to ask for it.
  locked.user_password = "secret";
  ts::FixtureOptions unknown_font;
  unknown_font.edit = [](QPDF& q) {
    QPDFObjectHandle resources = QPDFObjectHandle(q.getAllPages().front()).getKey("/Resources");
    // The page's text uses only /F1. Being listed in the resources is enough for a font to be
    // checked and refused.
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

// A document rewritten by qpdf after `edit`.
std::string Edited(const std::string& pdf, const std::function<void(QPDF&)>& edit) {
  QPDF q;
  // qpdf reads from this memory without copying it, so pdf must stay alive as long as q does.
  q.processMemoryFile("in", pdf.data(), pdf.size());
  edit(q);
  QPDFWriter writer(q);
  writer.setOutputMemory();
  writer.write();
  // getBuffer() hands ownership to the caller, so the unique_ptr has to take it.
  std::unique_ptr<Buffer> bytes(writer.getBuffer());
  return std::string(reinterpret_cast<const char*>(bytes->getBuffer()), bytes->getSize());
}

std::vector<std::string> ProblemsOf(const std::string& pdf) {
  QPDF q;
  q.processMemoryFile("doc", pdf.data(), pdf.size());
  return PdfA3BProblems(q, false);
}

// The handle refers to the page inside q, so changes made through it change the document, and it
// must not be used after q is gone.
QPDFObjectHandle FirstPage(QPDF& q) { return QPDFObjectHandle(q.getAllPages().front()); }

// Clauses of the profile that a conforming file can break after the fact: each is found, and
// the conversion mends what it can (the output conforms) or refuses what it cannot.
TEST(LibraryConversion, ClausesAreCheckedAndMendedOrRefused) {
  auto conforming = Convert(ProcessedLikeFixture());
  ASSERT_TRUE(conforming) << conforming.error().Text();
  // With no problems in the base document, whatever the check reports later comes from the edit of
  // that case.
  ASSERT_TRUE(ProblemsOf(*conforming).empty());
  struct Case {
    const char* name;
    std::function<void(QPDF&)> edit;
    std::string problem;  // a part of the problem the check names
    std::string refusal;  // empty: the conversion mends it
  };
  auto info = [](QPDF& q) { return q.getTrailer().getKey("/Info"); };
  const Case cases[] = {
      {"information written after the metadata",
       [&](QPDF& q) { info(q).replaceKey("/Producer", QPDFObjectHandle::newString("Another producer 2.0")); },
       "/Producer", ""},
      {"a modification date the metadata does not repeat",
       [&](QPDF& q) { info(q).replaceKey("/ModDate", QPDFObjectHandle::newString("D:20300101000000Z")); }, "/ModDate",
       ""},
      {"an embedded file without relationship, media type or association",
       [](QPDF& q) {
         QPDFObjectHandle file = q.newStream("attached data");
         QPDFObjectHandle spec = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Filespec /F (data.txt) >>"));
         spec.replaceKey("/EF", QPDFObjectHandle::newDictionary());
         spec.getKey("/EF").replaceKey("/F", file);
         // A name tree lists keys and values in turn. The parsed text supplies the key, and spec
         // is appended as its value so that the entry refers to the indirect object made above.
         QPDFObjectHandle names = QPDFObjectHandle::parse("<< /EmbeddedFiles << /Names [(data.txt)] >> >>");
         names.getKey("/EmbeddedFiles").getKey("/Names").appendItem(spec);
         q.getRoot().replaceKey("/Names", names);
       },
       "embedded file", ""},
      {"a page painted in DeviceCMYK under the sRGB intent",
       [](QPDF& q) { FirstPage(q).replaceKey("/Contents", q.newStream("0 0 0 1 k 0 0 10 10 re f\n")); }, "DeviceCMYK",
       "DeviceCMYK, which its output intent does not cover"},
      {"a CMYK image under the sRGB intent",
       [](QPDF& q) {
         QPDFObjectHandle image = q.newStream(std::string(4, '\0'));
         image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
         for (const char* key : {"/Width", "/Height"}) image.getDict().replaceKey(key, QPDFObjectHandle::newInteger(1));
         image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
         // DeviceCMYK is only the base of an indexed space here, so a check that looked at the
         // outer space's name alone would miss it.
         image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse("[/Indexed /DeviceCMYK 0 <00000000>]"));
         FirstPage(q).getKey("/Resources").replaceKey("/XObject", QPDFObjectHandle::newDictionary());
         // No content stream draws this image; as with fonts, its place in the page resources must
         // be enough for it to be found.
         FirstPage(q).getKey("/Resources").getKey("/XObject").replaceKey("/Im1", image);
       },
       "DeviceCMYK", "DeviceCMYK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string broken = Edited(*conforming, c.edit);
    std::string found;
    // One edit may break several clauses, so all problems are joined and the expected part is
    // searched for anywhere among them.
    for (const std::string& problem : ProblemsOf(broken)) found += problem + "; ";
    EXPECT_NE(found.find(c.problem), std::string::npos) << found;
    auto converted = Convert(broken);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(converted);
      EXPECT_NE(converted.error().Text().find(c.refusal), std::string::npos) << converted.error().Text();
      continue;
    }
    ASSERT_TRUE(converted) << converted.error().Text();
    // Conforming input comes back byte for byte, so a difference here shows that the document was
    // really mended.
    EXPECT_NE(*converted, broken);
    EXPECT_TRUE(ProblemsOf(*converted).empty()) << ::testing::PrintToString(ProblemsOf(*converted));
  }

  // A Default colour space maps device CMYK to a device-independent space: nothing to refuse.
  const std::string mapped = Edited(*conforming, [](QPDF& q) {
    // The same painting as in the refused DeviceCMYK case above; the /DefaultCMYK entry added
    // below is what makes the difference.
    FirstPage(q).replaceKey("/Contents", q.newStream("0 0 0 1 k 0 0 10 10 re f\n"));
    QPDFObjectHandle lab = QPDFObjectHandle::parse("[/Lab << /WhitePoint [0.9505 1 1.089] >>]");
    QPDFObjectHandle spaces = QPDFObjectHandle::newDictionary();
    spaces.replaceKey("/DefaultCMYK", lab);
    FirstPage(q).getKey("/Resources").replaceKey("/ColorSpace", spaces);
  });
  // Only problems that mention DeviceCMYK fail this test; others are ignored, and an empty list
  // passes.
  for (const std::string& problem : ProblemsOf(mapped)) EXPECT_EQ(problem.find("DeviceCMYK"), std::string::npos);
}

TEST(XmpInfo, EntriesAreComparedByValueInEitherFormAndDatesAsInstants) {
  // The date is 12:00 at one hour ahead of UTC, the instant 11:00Z. /Custom is in none of the
  // expected lists, not even when there is no packet: it is not an entry the comparison looks for.
  QPDFObjectHandle info = QPDFObjectHandle::parse(
      "<< /Title (Contract) /Producer (Maker 1) /ModDate (D:20240131120000+01'00') /Custom (x) >>");
  struct Case {
    const char* name;
    std::string xmp;
    std::vector<std::string> differing;
  };
  // The last tag is left open, so a case can either close it at once or first add properties as
  // attributes.
  const std::string head =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"";
  const std::string title = "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Contract</rdf:li></rdf:Alt></dc:title>";
  const std::string tail = "</rdf:Description></rdf:RDF></x:xmpmeta>";
  // The first two packets write the same instant as 11:00Z and as 12:00+01:00, and both match. The
  // third says 12:00Z, one hour later, so /ModDate differs. The expected order counts too, because
  // whole vectors are compared.
  const Case cases[] = {
      {"elements",
       head + ">" + title +
           "<pdf:Producer>Maker 1</pdf:Producer><xmp:ModifyDate>2024-01-31T11:00:00Z</xmp:ModifyDate>" + tail,
       {}},
      {"attributes",
       head + " pdf:Producer=\"Maker 1\" xmp:ModifyDate=\"2024-01-31T12:00:00.000+01:00\">" + title + tail,
       {}},
      {"another producer and time",
       head + ">" + title +
           "<pdf:Producer>Maker 2</pdf:Producer><xmp:ModifyDate>2024-01-31T12:00:00Z</xmp:ModifyDate>" + tail,
       {"/Producer", "/ModDate"}},
      {"no packet", "", {"/Title", "/Producer", "/ModDate"}},
      {"not XML", "<x:xmpmeta", {"/Title", "/Producer", "/ModDate"}},
      // More attributes on an element than the parser reads in linear time: a packet that does
      // not parse.
      {"an element of too many attributes",
       head + " pdf:Producer=\"Maker 1\" xmp:ModifyDate=\"2024-01-31T12:00:00.000+01:00\"" +
           [] {
             std::string more;
             // Gives 4096 distinct names, pdf:P0 to pdf:P4095, so the packet is not rejected for a
             // repeated attribute. The real entries in it would match, yet all three are reported.
             for (int i = 0; i < 4096; ++i) more += " pdf:P" + std::to_string(i) + "=\"v\"";
             return more;
           }() +
           ">" + title + tail,
       {"/Title", "/Producer", "/ModDate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InfoEntriesMissingFromXmp(info, c.xmp), c.differing);
  }
}

// Information that is not well-formed UTF-8, or holds characters XML does not allow, still
// gives a packet that reads: the other entries stay repeated (found by fuzzing).
TEST(XmpPacket, TextXmlCannotHoldDoesNotBreakThePacket) {
  QPDFObjectHandle info = QPDFObjectHandle::newDictionary();
  // Byte bb is not valid UTF-8 at this place, 01 is a control character XML forbids, and ef bf bf
  // encodes U+FFFF, which is valid UTF-8 but not an XML character. The length 11 counts every byte
  // of the literal.
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(std::string("T\xbb\x01 \xef\xbf\xbf end", 11)));
  info.replaceKey("/Producer", QPDFObjectHandle::newUnicodeString("Maker"));
  const std::string packet = XmpPacket(info, 3, "B", "2024-01-01T00:00:00Z");
  // Only /Title may be reported: finding /Producer proves that the packet as a whole could still
  // be parsed.
  EXPECT_EQ(InfoEntriesMissingFromXmp(info, packet), std::vector<std::string>{"/Title"}) << packet;
}

TEST(XmpPacket, PdfDatesBecomeXmpDates) {
  // Missing parts take their lowest value, so "D:2024" becomes midnight on 1 January, with no zone
  // because none was given. The "D:" prefix and the last apostrophe are optional. In the stray
  // digit case, twelve digits reach the minutes and a single one is left where seconds need two.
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
