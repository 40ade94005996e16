/*
 * Runs the PDF processor on fixture documents built in memory and checks what comes out. The
 * document tests pass a string stream to a processor call and drain the stream it returns, then
 * look at the bytes through qpdf objects, through the processor's own GetMetadata, or through
 * command-line tools run on a copy in a scratch directory. Two tests need no document and check
 * the pure choices behind preparation: where a signature goes and which options are recorded.
 * Input and output streams are stateful, so the tests open a fresh input for a new call and count
 * on GetMetadata to rewind what it has read.
 */
#include "pdf/processor/processor.hpp"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdint>
#include <functional>
#include <iterator>
#include <sstream>

#include "pdf/pdf_test_support.hpp"
#include "pdf/pdfa/pdfa3b_profile.hpp"
#include "pdf/pdfa/xmp_info.hpp"
#include "pdf/pdfa/xmp_packet.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader_fixtures.hpp"
#include "platform/language/tag.hpp"

namespace norvanta::pdf::processor {
namespace {

namespace ts = test_support;

// Copies raw bytes from the stream's current position to its end, with no whitespace skipping, so
// binary PDF data survives. The position stays at the end: a second call without a rewind gives an
// empty string, which the GetMetadata tests turn into a check of the rewind.
std::string ReadAll(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

// Gives the tests a document that went through AddMetadata with the test key. A failure is
// reported with EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value; the caller then gets an empty string and goes on.
std::string ProcessedPdf() {
  std::istringstream in(ts::MakeFixturePdf());
  auto out = defaultProcessor().AddMetadata(Context(), in, "", ts::kTestKeyHex);
  // The message after << is evaluated just when the check fails, so error() is not called on a
  // successful result. The same pattern is used throughout.
  EXPECT_TRUE(out) << out.error().Text();
  return out ? ReadAll(**out) : std::string();
}

TEST(Processor, WasProcessed) {
  struct Case {
    const char* name;
    std::string input;
    // A value is the expected answer, an error the expected message. A PDF that was not processed
    // is a successful false, while input that is not a PDF is an error.
    Result<bool> want;
  };
  const Case cases[] = {
      {"processed pdf", ProcessedPdf(), true},
      {"plain pdf", ts::MakeFixturePdf(), false},
      {"text file", "Hello, this is not a PDF.\n", Fail(std::string(kNotAPdfMessage))},
  };
  defaultProcessor processor;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.input);
    auto got = processor.WasProcessed(Context(), in);
    // Both sides must agree on success before either is opened: below, a value is read from both
    // or an error from both. The conditional in the message covers a mismatch in either direction,
    // since only a failed result has error text.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().Text(), c.want.error().Text());
    }
  }
}

TEST(Processor, PlacementChoice) {
  // Left at its defaults: the choice is tested on whether an anchor is present, not on its
  // contents.
  model::SignatureAnchor anchor;
  PrepareParams page_and_anchor;
  page_and_anchor.SignaturePage = true;
  page_and_anchor.SignatureAnchors.push_back(anchor);
  PrepareParams placeholder;
  placeholder.Placeholder = true;
  // Page 2 here, and page 3 with LLx 10 below, let the checks at the end tell that the QR code
  // placement repeats the caller's numbers.
  placeholder.VellumarkOptions.Page = 2;
  PrepareParams anchors_only;
  anchors_only.SignatureAnchors.push_back(anchor);
  PrepareParams nothing;
  nothing.VellumarkOptions.LLx = 10;
  nothing.VellumarkOptions.Page = 3;

  struct Case {
    const char* name;
    PrepareParams params;
    std::string placement;
    bool qr;
  };
  // The first case sets both a signature page and an anchor to pin the order of precedence: the
  // page wins, and it is the one outcome without a QR code placement. The other three return one,
  // whether the signature placement is "placeholder" or "manual".
  const Case cases[] = {
      {"signature page wins over anchors", page_and_anchor, "additional_page", false},
      {"placeholder switch", placeholder, "placeholder", true},
      {"anchors alone", anchors_only, "placeholder", true},
      {"no switch, no anchor", nothing, "manual", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlacementChoice choice = ChooseSignaturePlacement(Context(), c.params);
    EXPECT_EQ(choice.Placement, c.placement);
    // Fatal on purpose: the checks below dereference the pointer, so a missing placement has to
    // end the test here.
    ASSERT_EQ(choice.QrCodePlacement != nullptr, c.qr);
    if (c.qr) {
      EXPECT_EQ(choice.QrCodePlacement->Page, c.params.VellumarkOptions.Page);
      EXPECT_EQ(choice.QrCodePlacement->LLx, c.params.VellumarkOptions.LLx);
    }
  }
}

TEST(Processor, PreparedOptions) {
  // Neither a language nor a theme is set for the first call, so Locale and Branding must come out
  // empty instead of being filled with a default. With no switch and no anchor the placement is
  // "manual", as in the test above.
  PrepareParams params;
  params.DigitalArchive = true;
  params.EncryptionHexKey = ts::kTestKeyHex;
  params.PasswordEncryptionAlgorithm = "xor-argon";
  api::User account;
  model::DocumentOptions plain = PrepareDocumentOptions(Context(), account, "https://a.example/d/1", params);
  EXPECT_EQ(plain.Locale, "");
  EXPECT_EQ(plain.Branding, "");
  EXPECT_EQ(plain.SignatureCount, 1);
  EXPECT_EQ(plain.SignaturePlacement, "manual");
  // At this stage the link is stored exactly as given, for both the document and its QR code. In
  // the metadata read back from a prepared document it is followed by "#", which the test of
  // damaged inputs checks.
  EXPECT_EQ(plain.DigitalArchiveOptions.Uri, "https://a.example/d/1");
  EXPECT_EQ(plain.DigitalArchiveOptions.QrCodeUri, "https://a.example/d/1");
  EXPECT_TRUE(plain.DigitalArchiveOptions.AddQrCode);
  // The options carry the hex key as passed in, and the encrypted form of the key is still empty
  // when this function returns.
  EXPECT_EQ(plain.DigitalArchiveOptions.EncryptionKey, ts::kTestKeyHex);
  EXPECT_EQ(plain.DigitalArchiveOptions.PasswordEncryptionAlgorithm, "xor-argon");
  EXPECT_EQ(plain.DigitalArchiveOptions.EncryptedEncryptionKey, "");

  // The tag is given in lower case with an underscore and must come out as "en-US", so the locale
  // recorded is the normalised form and not the caller's spelling.
  auto tag = language::ParseTag("en_us");
  ASSERT_TRUE(tag);
  params.Lang = *tag;
  account.Theme = api::Theme{"jev"};
  // The same params are used again, so the language and the theme are what the two checks below
  // react to; the link is left empty because neither check looks at it.
  model::DocumentOptions branded = PrepareDocumentOptions(Context(), account, "", params);
  EXPECT_EQ(branded.Locale, "en-US");
  EXPECT_EQ(branded.Branding, "jev");
}

TEST(Processor, ProcessWithoutTemplateWritesMetadataAndConvertsToPdfA) {
  defaultProcessor processor;
  std::istringstream in(ts::MakeFixturePdf());
  // The null pointer and the empty braces mean no template and no replacements for one, so the run
  // covers metadata and the PDF/A conversion alone.
  auto out = processor.Process(Context(), in, nullptr, {}, "", /*add_qr_code=*/true, /*pdfa=*/true, ts::kTestKeyHex,
                               /*use_ghostscript=*/false);
  ASSERT_TRUE(out) << out.error().Text();
  std::string bytes = ReadAll(**out);
  QPDF q;
  // qpdf reads from this memory without copying it, so the string has to outlive the QPDF object.
  // Declaring bytes before q ensures that, since locals are destroyed in reverse order.
  q.processMemoryFile("out", bytes.data(), bytes.size());
  // The key handed to Process does not lock the file: the result opens without a password.
  EXPECT_FALSE(q.isEncrypted());
  EXPECT_TRUE(q.getTrailer().getKey("/Info").getKey("/NorvantaSalt").isString());
  // getStreamData undoes the stream's ordinary filters, so the search below works on the XML text
  // even if the writer compressed it.
  auto xmp = q.getRoot().getKey("/Metadata").getStreamData();
  std::string text(reinterpret_cast<const char*>(xmp->getBuffer()), xmp->getSize());
  EXPECT_NE(text.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos);

  std::istringstream not_pdf("plain text");
  // Same call on text that is not a PDF. The failure has to come back as an error with the general
  // prefix, and with nothing to unwrap, so the text is all a caller has to go by.
  auto failed = processor.Process(Context(), not_pdf, nullptr, {}, "", false, false, "", false);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Text().starts_with("unable to process document: ")) << failed.error().Text();
  EXPECT_TRUE(failed.error().Unwrap().empty());
}

TEST(Processor, ProcessWithGhostscriptKeepsTheSystemsEntriesOfTheEncryptedResult) {
  std::istringstream in(ts::MakeFixturePdf());
  auto out = defaultProcessor().Process(Context(), in, nullptr, {}, "", false, /*pdfa=*/true, ts::kTestKeyHex,
                                        /*use_ghostscript=*/true);
  ASSERT_TRUE(out) << out.error().Text();
  std::string bytes = ReadAll(**out);
  // The command-line tools need a file on disk, so the output is copied into a directory that must
  // stay alive until both runs are done.
  ts::ScratchDir dir;
  auto pdf = dir.Put("out.pdf", bytes);
  ts::ToolRun meta = ts::RunTool({"pdfinfo", "-meta", pdf.string()});
  ASSERT_EQ(meta.status, 0) << meta.errors;
  // This road claims part 2, written as an XML attribute in single quotes, whereas the road
  // without Ghostscript claims part 3 as an element. The search strings of the two tests are
  // therefore not interchangeable.
  EXPECT_NE(meta.output.find("pdfaid:part='2'"), std::string::npos) << meta.output;
  ts::ToolRun custom = ts::RunTool({"pdfinfo", "-custom", pdf.string()});
  // pdfinfo -custom prints the custom entries of the information dictionary, which shows that the
  // system's own entries are present after the Ghostscript conversion.
  EXPECT_NE(custom.output.find("NorvantaSalt:"), std::string::npos) << custom.output;
  EXPECT_NE(custom.output.find("NorvantaEncryptionPublicKey:"), std::string::npos) << custom.output;
}

TEST(Processor, PrepareForPAdESStoresTheOptionsAndConvertsToPdfA) {
  PrepareParams params;
  params.PdfA = true;
  params.EncryptionHexKey = ts::kTestKeyHex;
  std::istringstream in(ts::MakeFixturePdf());
  auto out = defaultProcessor().PrepareForPAdES(Context(), api::User{}, in, "https://archive.example/d/1", params);
  ASSERT_TRUE(out) << out.error().Text();
  std::string bytes = ReadAll(**out);
  QPDF q;
  q.processMemoryFile("out", bytes.data(), bytes.size());
  // The options are kept as JSON text in one entry of the information dictionary. No placement
  // switch is set in params, so "manual" and a count of 1 are the values PreparedOptions also
  // expects.
  std::string options = q.getTrailer().getKey("/Info").getKey("/NorvantaDocumentOptions").getUTF8Value();
  EXPECT_NE(options.find("\"signaturePlacement\":\"manual\""), std::string::npos) << options;
  EXPECT_NE(options.find("\"signatureCount\":1"), std::string::npos) << options;
  auto xmp = q.getRoot().getKey("/Metadata").getStreamData();
  std::string text(reinterpret_cast<const char*>(xmp->getBuffer()), xmp->getSize());
  EXPECT_NE(text.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
}

// An archival input processed without the PDF/A step claims nothing it no longer is: the
// register road (an encrypted rewrite) drops its metadata; the preparation roads (updates on
// the document's own pages or on added signature pages, a rewrite around placeholders) write it
// anew from the information the system wrote, keeping the claim.
TEST(Processor, AnArchivalInputsMetadataFollowsTheInformationTheSystemWrites) {
  defaultProcessor processor;
  std::istringstream in(ts::MakeFixturePdf({.info = {{"/Title", "Archived"}, {"/Producer", "Another maker"}}}));
  // First run, with the PDF/A step on, just to obtain a document that carries an archival claim.
  // Its bytes are then edited into the real input of this test.
  auto archival = processor.Process(Context(), in, nullptr, {}, "", false, /*pdfa=*/true, ts::kTestKeyHex, false);
  ASSERT_TRUE(archival) << archival.error().Text();
  // As another maker left it earlier: its producer and date, repeated by its metadata.
  const std::string input = [&] {
    const std::string converted = ReadAll(**archival);
    QPDF q;
    q.processMemoryFile("archival", converted.data(), converted.size());
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    // The information dictionary and the XMP packet must change together, or the input would
    // contradict itself. The packet is built from the edited dictionary, and D:20200101000000Z is
    // the same instant as the 2020-01-01T00:00:00Z passed to it.
    info.replaceKey("/Producer", QPDFObjectHandle::newString("Another maker"));
    info.replaceKey("/ModDate", QPDFObjectHandle::newString("D:20200101000000Z"));
    // Null for the filter and its parameters tells qpdf that the new data is plain, unencoded
    // text; keeping an old filter entry would make the stream unreadable.
    q.getRoot()
        .getKey("/Metadata")
        .replaceStreamData(pdfa::XmpPacket(info, 3, "B", "2020-01-01T00:00:00Z"), QPDFObjectHandle::newNull(),
                           QPDFObjectHandle::newNull());
    QPDFWriter w(q);
    w.setOutputMemory();
    w.write();
    // The writer hands over its memory buffer through a shared pointer; the bytes are copied into
    // a string before the buffer goes away with the lambda.
    auto buffer = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  }();

  std::istringstream registered_in(input);
  auto registered =
      processor.Process(Context(), registered_in, nullptr, {}, "", false, /*pdfa=*/false, ts::kTestKeyHex, false);
  ASSERT_TRUE(registered) << registered.error().Text();
  {
    const std::string bytes = ReadAll(**registered);
    QPDF q;
    q.processMemoryFile("out", bytes.data(), bytes.size());
    // The input did have this key, so its absence shows that the register road removed it rather
    // than that it was missing from the start.
    EXPECT_FALSE(q.getRoot().hasKey("/Metadata"));
  }
  const struct {
    const char* road;
    bool signature_page;
    bool placeholder;
    bool update;  // else the document is written anew
  } roads[] = {
      {"own pages", false, false, true},
      {"signature pages", true, false, true},
      {"placeholders", false, true, false},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    PrepareParams params;
    params.EncryptionHexKey = ts::kTestKeyHex;
    params.SignaturePage = road.signature_page;
    params.Placeholder = road.placeholder;
    std::istringstream prepared_in(input);
    auto prepared =
        processor.PrepareForPAdES(Context(), api::User{}, prepared_in, "https://archive.example/d/1", params);
    ASSERT_TRUE(prepared) << prepared.error().Text();
    const std::string bytes = ReadAll(**prepared);
    // An incremental update appends to the file, so the output begins with every byte of the
    // input. The placeholder road must not have that prefix, which proves that it really wrote the
    // document anew.
    EXPECT_EQ(bytes.starts_with(input), road.update);
    QPDF q;
    q.processMemoryFile("out", bytes.data(), bytes.size());
    QPDFObjectHandle info = q.getTrailer().getKey("/Info");
    auto xmp = q.getRoot().getKey("/Metadata").getStreamData();
    const std::string text(reinterpret_cast<const char*>(xmp->getBuffer()), xmp->getSize());
    // The list names entries of the information dictionary that the packet fails to repeat; empty
    // means the two agree after preparation.
    EXPECT_TRUE(pdfa::InfoEntriesMissingFromXmp(info, text).empty()) << text;
    EXPECT_NE(text.find("<pdfaid:part>3</pdfaid:part>"), std::string::npos) << text;
    EXPECT_NE(text.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos) << text;
    // Taken with the next check, this tells a renewed packet from a kept one: the producer now in
    // the dictionary is present and the earlier "Another maker" is gone.
    EXPECT_NE(text.find(info.getKey("/Producer").getUTF8Value()), std::string::npos) << text;
    EXPECT_EQ(text.find("Another maker"), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("<?xpacket begin=")) << text;
    ts::ScratchDir dir;
    // With --noout xmllint merely parses, so status 0 means the packet is well-formed XML; --nonet
    // keeps the run off the network.
    ts::ToolRun lint = ts::RunTool({"xmllint", "--noout", "--nonet", dir.Put("xmp.xml", text).string()});
    EXPECT_EQ(lint.status, 0) << lint.errors;
    // On its own pages the document stays what its metadata claims.
    if (!road.signature_page) {
      EXPECT_EQ(pdfa::PdfA3BProblems(q, false), std::vector<std::string>{});
    }
    // The update reads cleanly in qpdf.
    ts::ToolRun check = ts::RunTool({"qpdf", "--check", dir.Put("out.pdf", bytes).string()});
    EXPECT_EQ(check.status, 0) << check.output << check.errors;
  }
}

// Damaged documents that readers open go through the preparation roads into documents they open
// without rebuilding anything, with their encryption, and whose system metadata reads back. One
// that qpdf did not read whole goes through none of them.
TEST(Processor, DamagedInputsArePreparedIntoReadableDocuments) {
  defaultProcessor processor;
  ts::ScratchDir dir;
  for (const std::string& name : ts::DamagedFixtureNames()) {
    const std::string input = ts::DamagedFixture(name);
    // The tools' view of the untouched input is the yardstick for its outputs. The "in-" and
    // "out-" prefixes keep both files apart in the one directory.
    const ts::ReadersView before = ts::ReadWithTools(dir.Put("in-" + name, input));
    const struct {
      const char* road;
      bool signature_page;
      bool placeholder;
    } roads[] = {{"own pages", false, false}, {"signature pages", true, false}, {"placeholders", false, true}};
    for (const auto& road : roads) {
      SCOPED_TRACE(name + ", " + road.road);
      PrepareParams params;
      params.EncryptionHexKey = ts::kTestKeyHex;
      params.SignaturePage = road.signature_page;
      params.Placeholder = road.placeholder;
      std::istringstream in(input);
      auto prepared = processor.PrepareForPAdES(Context(), api::User{}, in, "https://archive.example/d/1", params);
      // Such a fixture must be refused on each of the three roads, with a message that goes on to
      // name an object. The continue moves to the next road, because there is no output to
      // inspect.
      if (!ts::DamagedFixtureReadWhole(name)) {
        ASSERT_FALSE(prepared);
        EXPECT_TRUE(prepared.error().Text().starts_with("the document cannot be read whole: object "))
            << prepared.error().Text();
        continue;
      }
      // Excuses a failure in one combination: no pages seen in the input and signature pages asked
      // for. If preparation succeeds even so, the output still has to pass everything below.
      if (!prepared && before.pages == 0 && road.signature_page) continue;  // no page tree to add pages to
      ASSERT_TRUE(prepared) << prepared.error().Text();
      const std::string bytes = ReadAll(**prepared);
      const ts::ReadersView after = ts::ReadWithTools(dir.Put("out-" + name, bytes));
      EXPECT_TRUE(after.qpdf_opens) << after.report;
      // Opening is not enough: a file that qpdf can open just by repairing it would mean the
      // damage was carried over into the output.
      EXPECT_FALSE(after.qpdf_repairs) << after.report;
      EXPECT_EQ(after.encryption, before.encryption) << after.report;
      // Poppler is held to no more than it managed before: an input it could not open may stay
      // closed to it.
      if (before.poppler_opens) {
        EXPECT_TRUE(after.poppler_opens) << after.report;
      }
      std::istringstream out(bytes);
      // Reads the result back through the processor itself, so what preparation stored is checked
      // by the code that has to use it.
      auto metadata = processor.GetMetadata(Context(), out);
      ASSERT_TRUE(metadata) << metadata.error().Text();
      EXPECT_FALSE(metadata->Salt.empty());
      EXPECT_EQ(metadata->FileUID, "1");
      EXPECT_TRUE(metadata->DocumentOptions.DigitalArchiveOptions.Uri.starts_with("https://archive.example/d/1#"));
    }
  }
}

// The PDF/A step rewrites the whole file: on a signed input it is refused instead of breaking
// the earlier signature; without it the signed input is prepared as an update.
TEST(Processor, PrepareForPAdESNeverConvertsASignedDocument) {
  ts::ScratchDir dir;
  const std::string signed_pdf = reader_test::SignPdf(reader_test::MakePdfWithSignatureField(true), dir);
  // An empty string here would make the last check worthless, since an empty prefix matches any
  // output.
  ASSERT_FALSE(signed_pdf.empty());
  PrepareParams params;
  params.EncryptionHexKey = ts::kTestKeyHex;
  params.PdfA = true;
  std::istringstream in(signed_pdf);
  auto refused = defaultProcessor().PrepareForPAdES(Context(), api::User{}, in, "https://archive.example/d/1", params);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "pades signatures exist");

  params.PdfA = false;
  // The first call was given the other stream, so the second run starts from a fresh one at
  // position zero.
  std::istringstream again(signed_pdf);
  auto prepared =
      defaultProcessor().PrepareForPAdES(Context(), api::User{}, again, "https://archive.example/d/1", params);
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string bytes = ReadAll(**prepared);
  // A PDF signature covers byte ranges of the file, so the signed bytes must stay unchanged at the
  // start of the output. A shorter output fails as well, because compare then sees strings of
  // different length.
  EXPECT_EQ(bytes.compare(0, signed_pdf.size(), signed_pdf), 0) << "the signed input is no longer a prefix";
}

TEST(Processor, ProcessWithATemplateOfOnePageFailsWithTheTemplateError) {
  std::istringstream in(ts::MakeFixturePdf());
  // The ordinary fixture stands in as the template. It is a readable PDF, so the failure cannot
  // come from input that is no PDF at all.
  std::istringstream watermark(ts::MakeFixturePdf());
  auto out = defaultProcessor().Process(Context(), in, &watermark, {{"{name}", "x"}}, "", false, false, ts::kTestKeyHex,
                                        false);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Text().starts_with("unable to process document: ")) << out.error().Text();
  // A cause has to follow the prefix; its wording is deliberately left open by comparing lengths.
  EXPECT_GT(out.error().Text().size(), std::string_view("unable to process document: ").size());
}

// A fixture with a stream of `size` pseudo-random bytes hanging off the catalog, so that an
// output runs over several of the pieces it is hashed in.
std::string LargeFixture(std::size_t size) {
  ts::FixtureOptions options;
  options.pages = 2;
  options.edit = [size](QPDF& q) {
    std::string data(size, '\0');
    // The start value is fixed, so the filler is the same on each run. The sequence wraps modulo
    // 2^32, and the top byte is taken because the low bits of such a generator repeat quickly.
    // From x = 1 the first step gives 1015568748, whose top byte is 60. Such data hardly
    // compresses, so the output stays about as large as the filler.
    std::uint32_t x = 1;
    for (char& c : data) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    q.getRoot().replaceKey("/Filler", q.newStream(data));
  };
  return ts::MakeFixturePdf(options);
}

// The hashes made while an output is written are those of its bytes, on every road that makes
// them; reading the output's metadata gives them.
TEST(Processor, HashesMadeWhileWritingAreThoseOfTheOutput) {
  defaultProcessor processor;
  const std::string link = "https://archive.example/d/1";
  PrepareParams pages;
  pages.SignaturePage = true;
  pages.EncryptionHexKey = ts::kTestKeyHex;
  PrepareParams manual;
  manual.EncryptionHexKey = ts::kTestKeyHex;
  struct Case {
    const char* name;
    // Gives the differing calls one shape, so that the loop below can treat each road alike. The
    // lambdas hold references to processor, link and the two parameter sets, which must therefore
    // be declared before the table.
    std::function<Result<Stream>(std::istream&)> run;
  };
  const Case cases[] = {
      {"metadata", [&](std::istream& in) { return processor.AddMetadata(Context(), in, link, ts::kTestKeyHex); }},
      {"process",
       [&](std::istream& in) {
         return processor.Process(Context(), in, nullptr, {}, link, false, false, ts::kTestKeyHex, false);
       }},
      {"signature page",
       [&](std::istream& in) { return processor.PrepareForPAdES(Context(), api::User{}, in, link, pages); }},
      {"manual", [&](std::istream& in) { return processor.PrepareForPAdES(Context(), api::User{}, in, link, manual); }},
  };
  // The second input carries a filler of 9 × 1048576 = 9437184 bytes; size_t is spelled out so
  // that the shift is done in that type.
  const std::string inputs[] = {ts::MakeFixturePdf(), LargeFixture(std::size_t{9} << 20)};
  for (const Case& c : cases) {
    for (const std::string& input : inputs) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(input.size()) + " bytes");
      std::istringstream in(input);
      auto out = c.run(in);
      ASSERT_TRUE(out) << out.error().Text();
      // Called on the fresh output stream, before anything else reads it. The ReadAll below then
      // depends on GetMetadata having put the position back to the start.
      auto metadata = processor.GetMetadata(Context(), **out);
      ASSERT_TRUE(metadata) << metadata.error().Text();
      // The reference hash is taken from a plain string stream over the same bytes, which can
      // carry nothing noted while writing, so the comparison is between two separate computations.
      std::istringstream written(ReadAll(**out));
      auto want = reader::Hash(Context(), written);
      ASSERT_TRUE(want) << want.error().Text();
      EXPECT_EQ(metadata->Hashes, *want);
    }
  }
}

TEST(Processor, GetMetadataRewindsAndEncryptionRoundTrips) {
  defaultProcessor processor;
  std::string processed = ProcessedPdf();
  std::istringstream in(processed);
  auto metadata = processor.GetMetadata(Context(), in);
  ASSERT_TRUE(metadata) << metadata.error().Text();
  EXPECT_FALSE(metadata->Salt.empty());
  // ReadAll starts at the current position, so equality with the whole document proves that the
  // stream was rewound after the metadata was read.
  EXPECT_EQ(ReadAll(in), processed);

  std::istringstream plain(processed);
  // Encrypt turns the whole file into a stored form, and Decrypt with the same key must give back
  // identical bytes, not merely an equivalent PDF.
  auto stored = processor.Encrypt(Context(), plain, ts::kTestKeyHex);
  ASSERT_TRUE(stored) << stored.error().Text();
  auto back = processor.Decrypt(Context(), **stored, ts::kTestKeyHex, "", "");
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(ReadAll(**back), processed);
}

}  // namespace
}  // namespace norvanta::pdf::processor
