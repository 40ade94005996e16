/*
 * Runs whole preparations for signing on generated PDFs and checks the resulting bytes, often with
 * outside tools that render pages, decode QR codes and verify signatures. The placement option
 * picks the road: "manual" adds metadata and perhaps a QR field, "placeholder" stores positions
 * and removes markers and empty fields, and other values append signature pages. Signed input may
 * just be extended, so those tests compare the start of the output with the input byte for byte.
 * Helpers build signed, certified, image and template documents, making page edits before the
 * signature is applied. The watermark tests work a level lower, on the image check and on framing
 * pages with a template.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "../pdf_test_support.hpp"
#include "../reader_fixtures.hpp"
#include "../text/text_fixtures.hpp"
#include "pdf/prepare/image_xobject.hpp"
#include "pdf/prepare/prepare_for_signing.hpp"
#include "pdf/prepare/watermark.hpp"
#include "pdf/reader/document_hash.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/reader/stream_input.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/writer/norvanta_metadata.hpp"
#include "platform/context/context.hpp"
#include "support/qpdf_bytes.hpp"

namespace norvanta::pdf::prepare {
namespace {

using test_support::RunTool;
using test_support::ScratchDir;

const Context kCtx = Context::Background();
// Both Options and Watermark use this link together with the test key. That is why one QrLink
// result can be compared with codes from either road.
const std::string kArchiveLink = "https://archive.example/files/f-123";

// str() gives the whole content wherever the read position stands, so a document can be examined
// several times.
std::string Bytes(std::istringstream& s) { return s.str(); }

using norvanta::test_support::QpdfBytes;

model::DocumentOptions Options(std::string placement) {
  model::DocumentOptions options;
  options.SignaturePlacement = std::move(placement);
  options.DigitalArchiveOptions.Uri = kArchiveLink;
  options.DigitalArchiveOptions.EncryptionKey = test_support::kTestKeyHex;
  return options;
}

// The input stream ends with this function. The result carries its document in a stream of its own
// and can be used after that.
Result<PreparedDocument> Prepare(const std::string& pdf, const model::DocumentOptions& options) {
  std::istringstream in(pdf);
  return PrepareForSigning(kCtx, in, options);
}

// The options stored in the document, as JSON text.
std::string StoredOptions(const std::string& pdf) {
  std::istringstream in(pdf);
  auto info = reader::ExtractMetadata(kCtx, in);
  // A failure comes back as text, so a test that searches for an option fails and prints the
  // reason along with it.
  if (!info) return "error: " + info.error().Text();
  QPDFObjectHandle value = info->Dict.getKey("/NorvantaDocumentOptions");
  return value.isString() ? value.getStringValue() : "";
}

// True when the report holds the phrase anywhere. For a document with several signatures one valid
// signature would be enough.
bool PdfsigValid(const ScratchDir& dir, const std::string& name, const std::string& pdf) {
  auto report = RunTool({"pdfsig", dir.Put(name, pdf).string()});
  return report.output.find("Signature is Valid") != std::string::npos;
}

// zbarimg over a region of a page rendered at 144 dpi; the region in points from the page's
// top-left corner. Empty when nothing decodes.
std::string DecodeQr(const ScratchDir& dir, const std::string& pdf, int page, double x, double y, double w, double h) {
  // At 144 dpi a point is two pixels, hence the factor 2 on each measure. A field 60 points from
  // the left and 680 from the top, 200 x 80 in size, is rendered from pixel (120, 1360) as 400 x
  // 160. The file is named by page, so a later call for the same page overwrites it.
  auto file = dir.Put("qr-" + std::to_string(page) + ".pdf", pdf);
  // With -singlefile, pdftoppm adds just ".png" to the prefix and no page number, so the name
  // passed to zbarimg below is known in advance.
  auto prefix = dir / ("qr-" + std::to_string(page));
  auto render = RunTool({"pdftoppm", "-r", "144", "-f", std::to_string(page), "-l", std::to_string(page), "-singlefile",
                         "-png", "-x", std::to_string(static_cast<int>(x * 2)), "-y",
                         std::to_string(static_cast<int>(y * 2)), "-W", std::to_string(static_cast<int>(w * 2)), "-H",
                         std::to_string(static_cast<int>(h * 2)), file.string(), prefix.string()});
  // A failed rendering gives the same empty text as an area without a code.
  if (render.status != 0) return {};
  auto scan = RunTool({"zbarimg", "--raw", "-q", prefix.string() + ".png"});
  // zbarimg ends its output with a line break, which has to go before the text can be compared
  // with the link.
  std::string out = scan.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The enhanced link as the QR code carries it: the link with the document key in its fragment.
std::string QrLink() {
  // Runs the enhancement on the same link and key that the preparations get. The tests thus need
  // no written-out copy of the encoded link.
  model::DocumentOptions options = Options("manual");
  EXPECT_TRUE(writer::enhanceDigitalArchiveUriWithFragment(options));
  return options.DigitalArchiveOptions.QrCodeUri;
}

// A signed one-page document (612 x 792) whose page also shows `content` in Helvetica.
std::string SignedPdf(const ScratchDir& dir, const std::string& content = "") {
  // Resources and content are set in the callback, before the file is written and signed. Changing
  // the page afterwards would alter bytes that the signature covers. The field handle isn't needed
  // here and is left unnamed.
  std::string pdf = reader_test::MakePdfWithSignatureField(true, [&](QPDF& q, QPDFObjectHandle) {
    QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    page.replaceKey("/Resources",
                    QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                            "/Encoding /WinAnsiEncoding >> >> >>"));
    page.replaceKey("/Contents", q.newStream(content));
  });
  return reader_test::SignPdf(pdf, dir);
}

TEST(PrepareManual, WithoutQrTheInputStaysAPrefixAndItsSignatureValid) {
  ScratchDir dir;
  const std::string signed_pdf = SignedPdf(dir);
  ASSERT_FALSE(signed_pdf.empty());
  model::DocumentOptions options = Options("manual");
  // The count is what ends up as "signatureCountMax" in the stored options, replacing whatever
  // maximum was set.
  options.SignatureCount = 3;
  auto prepared = Prepare(signed_pdf, options);
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string out = Bytes(prepared->Document);
  ASSERT_GT(out.size(), signed_pdf.size());
  // Equal leading bytes mean that the changes were appended. The signature covers a range of the
  // original bytes, so it can stay valid just under this condition.
  EXPECT_EQ(out.substr(0, signed_pdf.size()), signed_pdf);
  EXPECT_TRUE(PdfsigValid(dir, "manual.pdf", out));
  const std::string stored = StoredOptions(out);
  EXPECT_NE(stored.find(R"("signaturePlacement":"manual")"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("signatureCountMax":3)"), std::string::npos) << stored;
  // No locale is set in Options, so "en" is the default filled in before storing.
  EXPECT_NE(stored.find(R"("locale":"en")"), std::string::npos) << stored;
  EXPECT_FALSE(prepared->Keys.PublicKey.empty());

  // With SignatureCount 0 the given maximum is kept.
  options.SignatureCount = 0;
  // 7 differs from the 3 stored before, so the kept value can't be mistaken for a leftover from
  // the first run.
  options.SignatureCountMax = 7;
  auto kept = Prepare(signed_pdf, options);
  ASSERT_TRUE(kept);
  EXPECT_NE(StoredOptions(Bytes(kept->Document)).find(R"("signatureCountMax":7)"), std::string::npos);
}

TEST(PrepareManual, RefusalsAndModeChoice) {
  ScratchDir dir;
  const std::string signed_pdf = SignedPdf(dir);
  const std::string plain = test_support::MakeFixturePdf();
  model::DocumentOptions qr = Options("manual");
  qr.DigitalArchiveOptions.AddQrCode = true;
  // The placement exists but has no page set. For the signed document this is enough to reach the
  // signature refusal, whereas the next options have no placement at all and get the error for a
  // missing one.
  qr.DigitalArchiveOptions.QrCodePlacement = std::make_shared<model::VellumarkQROptions>();
  model::DocumentOptions unplaced = Options("manual");
  unplaced.DigitalArchiveOptions.AddQrCode = true;
  model::DocumentOptions no_link = Options("manual");
  no_link.DigitalArchiveOptions.Uri.clear();
  struct Case {
    std::string name;
    // A reference, so the two documents aren't copied into each case. Both are declared before the
    // table and outlive it.
    const std::string& pdf;
    model::DocumentOptions options;
    std::string error;
  } cases[] = {
      {"qr on signed", signed_pdf, qr, "pades signatures exist"},
      {"qr unplaced", plain, unplaced, "vellumark must be manually placed"},
      {"no link", plain, no_link, "no digital archive URI"},
      {"pages on signed", signed_pdf, Options("Manual"), "pades signatures exist"},
  };
  // "Manual" with a capital letter is not the manual mode. It takes the road that appends
  // signature pages, which a signed document refuses, while "manual" without a QR code accepts the
  // same document in the test above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = Prepare(c.pdf, c.options);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().Text(), c.error);
  }
}

TEST(PrepareManual, QrFieldDecodesAtTheStatedPlace) {
  ScratchDir dir;
  const std::string link = QrLink();
  struct Case {
    std::string name;
    std::string entries;
    double page_w, page_h;  // as displayed
  } cases[] = {
      {"upright", "", 600, 800},
      {"turned", "/Rotate 90", 800, 600},
  };
  // Relative measures refer to the page as displayed. The second case has the same media box
  // turned by 90 degrees, so width and height swap and the field has to land upright in the 800 x
  // 600 view.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    text_test::PageSpec first{"BT /F1 12 Tf 50 700 Td (Contract) Tj ET"};
    first.entries = c.entries;
    const std::string pdf = text_test::MakeContentPdf({first, {"BT /F1 12 Tf 50 700 Td (Second) Tj ET"}});
    model::DocumentOptions options = Options("manual");
    options.DigitalArchiveOptions.AddQrCode = true;
    auto placement = std::make_shared<model::VellumarkQROptions>();
    placement->Page = 1;
    placement->Positioning = "relative";
    placement->LLx = 0.1;
    placement->LLy = 0.05;
    placement->Height = 0.1;
    options.DigitalArchiveOptions.QrCodePlacement = placement;
    auto prepared = Prepare(pdf, options);
    ASSERT_TRUE(prepared) << prepared.error().Text();
    const std::string out = Bytes(prepared->Document);
    // The field: lower-left at (0.1 W, 0.05 H), height 0.1 H, 2.5 times as wide.
    const double height = 0.1 * c.page_h, left = 0.1 * c.page_w, bottom = 0.05 * c.page_h;
    // DecodeQr measures from the top, the placement from the bottom. Upright this is 800 - 40 - 80
    // = 680, and turned it is 600 - 30 - 60 = 510, with the field at left 80 and 150 points wide.
    const double top = c.page_h - bottom - height;
    EXPECT_EQ(DecodeQr(dir, out, 1, left, top, 2.5 * height, height), link);
    // Nothing of it outside the field, nor on the other page.
    EXPECT_EQ(DecodeQr(dir, out, 1, left + 2.5 * height, 0, c.page_w - left - 2.5 * height, c.page_h), "");
    // The second page has no extra entries, so it is 600 x 800 in both cases.
    EXPECT_EQ(DecodeQr(dir, out, 2, 0, 0, 600, 800), "");
    // The page's own text must still be there, since the code is added to the page and doesn't
    // replace its content.
    EXPECT_NE(text_test::PdfToText(dir.Put("text.pdf", out)).find("Contract"), std::string::npos);
  }

  // A page number past the last page draws nothing and is no error.
  model::DocumentOptions options = Options("manual");
  // The fixture is shorter than nine pages. The preparation still appends its metadata, so the
  // output begins with the input and differs from it, while page 1 shows no code.
  options.DigitalArchiveOptions.AddQrCode = true;
  options.DigitalArchiveOptions.QrCodePlacement = std::make_shared<model::VellumarkQROptions>();
  options.DigitalArchiveOptions.QrCodePlacement->Page = 9;
  options.DigitalArchiveOptions.QrCodePlacement->Height = 100;
  const std::string plain = test_support::MakeFixturePdf();
  auto prepared = Prepare(plain, options);
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string out = Bytes(prepared->Document);
  EXPECT_EQ(out.substr(0, plain.size()), plain);
  EXPECT_EQ(DecodeQr(dir, out, 1, 0, 0, 612, 792), "");
}

// Fields of the document's form, as qpdf --json reports them: (name, type) pairs.
std::string FormFields(const ScratchDir& dir, const std::string& pdf) {
  // Returns the tool's raw JSON. Tests search it for a field name, so such a name must not occur
  // elsewhere in the output.
  auto json = RunTool({"qpdf", "--json", "--json-key=acroform", dir.Put("form.pdf", pdf).string()});
  return json.output;
}

TEST(PreparePlaceholders, PositionsStoredMarkersAndEmptyFieldsRemoved) {
  ScratchDir dir;
  // The baseline is 2.07 points above 500 because the font's descent is 0.207 of the size 10. That
  // makes the expected box start at a round number: {100, 428, 280, 500} with the default 180 x
  // 72.
  const std::string marker = R"(BT /F1 10 Tf 100 502.07 Td (##SIG{"id":"m1"}) Tj ET)";
  // Marker and ordinary text are separate text objects on one page, so a removal that cut too much
  // of the content would lose "Keep this".
  const std::string pdf = text_test::MakeContentPdf({{marker + " BT /F1 10 Tf 100 300 Td (Keep this) Tj ET"}});
  // An empty signature field "empty1" on the page.
  QPDF q;
  q.processMemoryFile("in", pdf.data(), pdf.size());
  QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
  QPDFObjectHandle field = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /FT /Sig /T (empty1) /Type /Annot /Subtype /Widget /Rect [50 60 250 140] >>"));
  field.replaceKey("/P", page);
  // The same indirect field goes into the page and the form. An entry missing from either would
  // leave it only half connected.
  page.replaceKey("/Annots", QPDFObjectHandle::newArray({field}));
  QPDFObjectHandle form = QPDFObjectHandle::newDictionary();
  form.replaceKey("/Fields", QPDFObjectHandle::newArray({field}));
  q.getRoot().replaceKey("/AcroForm", q.makeIndirectObject(form));
  // Page labels have nothing to do with signing. They are added to see that an entry of the
  // catalog survives when the document is rewritten.
  q.getRoot().replaceKey("/PageLabels", QPDFObjectHandle::parse("<< /Nums [0 << /S /r >>] >>"));
  const std::string input = QpdfBytes(q);

  auto prepared = Prepare(input, Options("placeholder"));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string out = Bytes(prepared->Document);
  const std::string stored = StoredOptions(out);
  // The field keeps the rectangle of its widget, while the marker's is worked out from its text
  // position. Both are stored under their names although the field and the marker text themselves
  // are gone from the output.
  EXPECT_NE(stored.find(R"("empty1":{"pageNumber":1,"rectangle":[50,60,250,140]})"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("m1":{"pageNumber":1,"rectangle":[100,428,280,500]})"), std::string::npos) << stored;
  EXPECT_EQ(FormFields(dir, out).find("empty1"), std::string::npos);
  const std::string text = text_test::PdfToText(dir.Put("out.pdf", out));
  EXPECT_EQ(text.find("##SIG"), std::string::npos) << text;
  EXPECT_NE(text.find("Keep this"), std::string::npos) << text;
  QPDF result;
  result.processMemoryFile("out", out.data(), out.size());
  EXPECT_TRUE(result.getRoot().getKey("/PageLabels").isDictionary());

  // An anchor id equal to a found placeholder's name collides.
  model::DocumentOptions colliding = Options("placeholder");
  model::SignatureAnchor anchor;
  // The marker "m1" is in the same input, so two places would claim one key in the stored
  // positions. This fails the preparation instead of letting one replace the other.
  anchor.ID = "m1";
  anchor.Anchor = "Keep this";
  colliding.SignatureAnchors.push_back(anchor);
  auto collided = Prepare(input, colliding);
  ASSERT_FALSE(collided);
  EXPECT_EQ(collided.error().Text(), "signature anchor id 'm1' collides with an existing placeholder");
}

TEST(PreparePlaceholders, AnchorRemovalsShareOneTextAndNothingFoundStoresNoPositions) {
  ScratchDir dir;
  std::string content;
  // Writes four lines at y = 700, 600, 500 and 400, numbered 1 to 4, so the extracted text shows
  // which occurrences were removed.
  for (int i = 0; i < 4; ++i) {
    content +=
        "BT /F1 10 Tf 100 " + std::to_string(700 - 100 * i) + " Td (Sign here " + std::to_string(i + 1) + ") Tj ET ";
  }
  const std::string pdf = text_test::MakeContentPdf({{content}});
  model::DocumentOptions options = Options("placeholder");
  // Both removals refer to the text as it was before any change. If the first were carried out
  // before the third was counted, occurrence 3 would be the line numbered 4.
  for (const auto& [id, occurrence] : {std::pair{"first", 1}, std::pair{"third", 3}}) {
    model::SignatureAnchor anchor;
    anchor.ID = id;
    anchor.Anchor = "Sign here";
    anchor.Occurrence = occurrence;
    anchor.RemoveAnchor = true;
    options.SignatureAnchors.push_back(anchor);
  }
  auto prepared = Prepare(pdf, options);
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string out = Bytes(prepared->Document);
  const std::string text = text_test::PdfToText(dir.Put("anchors.pdf", out));
  for (const auto& [line, kept] : {std::pair{"Sign here 1", false}, std::pair{"Sign here 2", true},
                                   std::pair{"Sign here 3", false}, std::pair{"Sign here 4", true}}) {
    // Just the anchor words are removed and the number after them may stay. The test therefore
    // looks for the words and number together.
    EXPECT_EQ(text.find(line) != std::string::npos, kept) << line << "\n" << text;
  }
  const std::string stored = StoredOptions(out);
  EXPECT_NE(stored.find(R"("first":{"pageNumber":1)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("third":{"pageNumber":1)"), std::string::npos) << stored;

  // Neither placeholders nor anchors: the document is rewritten with the metadata alone.
  auto bare = Prepare(test_support::MakeFixturePdf(), Options("placeholder"));
  ASSERT_TRUE(bare) << bare.error().Text();
  const std::string bare_stored = StoredOptions(Bytes(bare->Document));
  EXPECT_NE(bare_stored.find(R"("signaturePlacement":"placeholder")"), std::string::npos) << bare_stored;
  // The key is left out altogether when there is nothing to store, so readers of the options must
  // accept that it is missing.
  EXPECT_EQ(bare_stored.find("placeholderPositions"), std::string::npos) << bare_stored;
}

TEST(PreparePlaceholders, SignedInputGetsAnIncrementalUpdate) {
  ScratchDir dir;
  // The marker is part of the page before signing. Taking it out later must therefore be done with
  // a new version of the content, appended after the signed bytes.
  const std::string signed_pdf =
      SignedPdf(dir, R"(BT /F1 10 Tf 100 502.07 Td (##SIG{"id":"second"}) Tj ET BT /F1 10 Tf 100 300 Td (Body) Tj ET)");
  ASSERT_FALSE(signed_pdf.empty());
  auto prepared = Prepare(signed_pdf, Options("placeholder"));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string out = Bytes(prepared->Document);
  // These two checks belong together: the old bytes are unchanged and the signature still
  // verifies, although the page now shows less text.
  EXPECT_EQ(out.substr(0, signed_pdf.size()), signed_pdf);
  EXPECT_TRUE(PdfsigValid(dir, "placeholder.pdf", out));
  EXPECT_NE(StoredOptions(out).find(R"("second":{"pageNumber":1)"), std::string::npos);
  const std::string text = text_test::PdfToText(dir.Put("out.pdf", out));
  EXPECT_EQ(text.find("##SIG"), std::string::npos) << text;
  EXPECT_NE(text.find("Body"), std::string::npos) << text;
  // The signed field stays in the form.
  EXPECT_NE(FormFields(dir, out).find("Signature1"), std::string::npos);

  // A signed file whose cross-reference table must be rebuilt can't take an update.
  auto broken = Prepare(test_support::BreakStartxref(signed_pdf), Options("placeholder"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "pades signatures exist");
}

// A document certified with DocMDP permission `permission` (and signed, as SignedPdf) whose page
// shows `content` in Helvetica.
std::string CertifiedPdf(const ScratchDir& dir, int permission, const std::string& content) {
  // The page and the certification entries are set before signing, because they have to lie inside
  // the bytes that the signature covers.
  std::string pdf = reader_test::MakePdfWithSignatureField(true, [&](QPDF& q, QPDFObjectHandle field) {
    QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    page.replaceKey("/Resources",
                    QPDFObjectHandle::parse("<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                                            "/Encoding /WinAnsiEncoding >> >> >>"));
    page.replaceKey("/Contents", q.newStream(content));
    // The permission stands in the signature's own /Reference array, so it is added to the value
    // of the field and not to the field.
    QPDFObjectHandle signature = field.getKey("/V");
    signature.replaceKey("/Reference", QPDFObjectHandle::parse("[<< /TransformMethod /DocMDP /TransformParams << /P " +
                                                               std::to_string(permission) + " >> >>]"));
    q.getRoot().replaceKey("/Perms", QPDFObjectHandle::parse("<< >>"));
    // The signature is set through a handle because the parsed text can't name the object. Field
    // and /Perms then refer to the same signature, which is how a certification is told from an
    // ordinary signature.
    q.getRoot().getKey("/Perms").replaceKey("/DocMDP", signature);
  });
  return reader_test::SignPdf(pdf, dir);
}

// Each road asks the certification for what it changes: a preparation for signatures placed by
// hand or at anchors that stay changes only the metadata and so needs permission 3 (the field
// signing adds); a QR field, a marker text taken out and signature pages are never allowed. What
// is allowed is an update after the certified bytes that leaves the page alone.
TEST(PrepareCertified, EachRoadIsJudgedByWhatItChanges) {
  ScratchDir dir;
  const std::string content =
      R"(BT /F1 10 Tf 100 502.07 Td (##SIG{"id":"m1"}) Tj ET BT /F1 10 Tf 100 300 Td (Sign here) Tj ET)";
  model::DocumentOptions anchored = Options("placeholder");
  model::SignatureAnchor anchor;
  anchor.ID = "a1";
  anchor.Anchor = "Sign here";
  anchored.SignatureAnchors.push_back(anchor);
  model::DocumentOptions qr = Options("manual");
  qr.DigitalArchiveOptions.AddQrCode = true;
  qr.DigitalArchiveOptions.QrCodePlacement = std::make_shared<model::VellumarkQROptions>();
  qr.DigitalArchiveOptions.QrCodePlacement->Page = 1;
  // Page and height are given so that the QR case has a complete placement and its refusal comes
  // from the certification.
  qr.DigitalArchiveOptions.QrCodePlacement->Height = 50;
  struct Case {
    std::string name;
    std::string content;
    model::DocumentOptions options;
    // Three cases are refused under both permissions for the same reason. The two with an empty
    // text are allowed under 3 and refused under 2 because the signing to come would add a field.
    // The anchor case has its own content, since a marker in it would be taken out and so change
    // the page.
    std::string refusal_under_3;  // empty: allowed under permission 3
  } cases[] = {
      {"by hand", content, Options("manual"), ""},
      {"at an anchor that stays", "BT /F1 10 Tf 100 300 Td (Sign here) Tj ET", anchored, ""},
      {"with a QR field", content, qr, "does not allow changing page content"},
      {"at a marker taken out", content, Options("placeholder"), "does not allow changing page content"},
      {"on signature pages", content, Options("additional_page"), "does not allow adding pages"},
  };
  // Two permissions and five cases make ten runs, of which two succeed. The certified file is
  // built anew in each run because permission and content both go under its signature.
  for (int permission : {2, 3}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " under permission " + std::to_string(permission));
      const std::string certified = CertifiedPdf(dir, permission, c.content);
      ASSERT_FALSE(certified.empty());
      auto prepared = Prepare(certified, c.options);
      if (permission == 3 && c.refusal_under_3.empty()) {
        ASSERT_TRUE(prepared) << prepared.error().Text();
        const std::string out = Bytes(prepared->Document);
        EXPECT_EQ(out.substr(0, certified.size()), certified);
        EXPECT_TRUE(PdfsigValid(dir, "certified.pdf", out));
        // The search starts at the end of the certified bytes, so it sees just what was appended.
        // A page object there would mean that the page was written again.
        EXPECT_EQ(out.find("/Type /Page", certified.size()), std::string::npos) << "the update changes the page";
        continue;
      }
      ASSERT_FALSE(prepared);
      // Under permission 2 the allowed cases meet the ban on new fields. The others keep their own
      // reason, so the change itself is judged before the field that signing would need.
      const std::string refusal =
          permission == 2 && c.refusal_under_3.empty() ? "does not allow adding a signature field" : c.refusal_under_3;
      EXPECT_NE(prepared.error().Text().find(refusal), std::string::npos) << prepared.error().Text();
    }
  }
}

// An RGB image XObject of `side` x `side` pixels (or `w` x `h`) coloured by `colour`.
QPDFObjectHandle RgbImage(QPDF& q, int w, int h, const std::function<raster::Rgba(int, int)>& colour) {
  // Samples are written row by row from the top, three bytes per pixel. Alpha has no place in
  // /DeviceRGB and is dropped.
  std::string data;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      raster::Rgba c = colour(x, y);
      data += static_cast<char>(c.r);
      data += static_cast<char>(c.g);
      data += static_cast<char>(c.b);
    }
  }
  QPDFObjectHandle image = q.newStream(data);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  return image;
}

// The palette used below holds the same colour as dddddd, so one constant serves to check the
// background of both the RGB and the palette placeholder.
constexpr raster::Rgba kGrey{0xdd, 0xdd, 0xdd, 0xff};

// Red, green, blue and white corners on `background`; `white` replaces the white corner.
std::function<raster::Rgba(int, int)> PlaceholderPixels(int side, raster::Rgba background,
                                                        raster::Rgba white = {0xff, 0xff, 0xff, 0xff}) {
  // Everything is captured by value because the returned function is used after these parameters
  // are gone. The corners are tested in a fixed order: with a side of 1 the single pixel is all
  // four corners and becomes red.
  return [=](int x, int y) -> raster::Rgba {
    const int last = side - 1;
    if (x == 0 && y == 0) return {0xff, 0, 0, 0xff};
    if (x == last && y == 0) return {0, 0xff, 0, 0xff};
    if (x == 0 && y == last) return {0, 0, 0xff, 0xff};
    if (x == last && y == last) return white;
    return background;
  };
}

// An image XObject of `side` x `side` pixels in `colour_space` at `bpc` bits per component,
// each pixel's components given by `components` (values of up to `bpc` bits), rows padded to
// whole bytes.
QPDFObjectHandle PackedImage(QPDF& q, int side, const std::string& colour_space, int bpc,
                             const std::function<std::vector<unsigned>(int, int)>& components) {
  // Bits are collected from the highest down and written as soon as eight are there. For 16-bit
  // components the inner loop runs twice and writes the high byte first. Older bits stay in the
  // accumulator but are masked off.
  std::string data;
  for (int y = 0; y < side; ++y) {
    // Starting afresh in each row makes it begin on a byte boundary, as PDF image data requires.
    unsigned long long bits = 0;
    int count = 0;
    for (int x = 0; x < side; ++x) {
      for (unsigned v : components(x, y)) {
        bits = bits << bpc | v;
        count += bpc;
        while (count >= 8) {
          data += static_cast<char>((bits >> (count - 8)) & 0xff);
          count -= 8;
        }
      }
    }
    // Pads the last byte of a row with zero bits. Seven pixels of 2 bits are 14 bits: indexes 0,
    // 3, 3, 3 give 0x3f, and 3, 3, 1 leave 111101, which is shifted by two to 0xf4.
    if (count > 0) data += static_cast<char>((bits << (8 - count)) & 0xff);
  }
  QPDFObjectHandle image = q.newStream(data);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(side));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(side));
  // Parsed rather than made as a name, because a colour space may also be an array, such as an
  // indexed one with its palette.
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::parse(colour_space));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(bpc));
  return image;
}

// Components of the placeholder's corners (red, green, blue, white) and of its background, each
// pixel's components by the corner it is.
std::function<std::vector<unsigned>(int, int)> Corners(int side, std::vector<std::vector<unsigned>> by_corner) {
  // The list needs five entries: the four corners in the order red, green, blue, white, then the
  // background. Access is unchecked, so a shorter list would read past its end.
  return [=](int x, int y) {
    const int last = side - 1;
    if (x == 0 && y == 0) return by_corner[0];
    if (x == last && y == 0) return by_corner[1];
    if (x == 0 && y == last) return by_corner[2];
    if (x == last && y == last) return by_corner[3];
    return by_corner[4];
  };
}

TEST(WatermarkPlaceholderImages, CornersDecideAndNoImageFailsTheCheck) {
  QPDF q;
  q.emptyPDF();
  struct Case {
    std::string name;
    QPDFObjectHandle image;
    bool placeholder;
  };
  // Images that are no placeholder must give false and not an error, since a page may hold any
  // kind of image. The order matters: entries 3 and 4 are altered further down, and 0 and 7 supply
  // the background colours, so a new case belongs at the end.
  std::vector<Case> cases = {
      {"exact corners", RgbImage(q, 30, 30, PlaceholderPixels(30, kGrey)), true},
      {"off-white corner", RgbImage(q, 30, 30, PlaceholderPixels(30, kGrey, {0xff, 0xff, 0xfe, 0xff})), false},
      {"not square", RgbImage(q, 100, 101, PlaceholderPixels(100, kGrey)), false},
      {"declared beyond the cap", RgbImage(q, 1, 1, PlaceholderPixels(1, kGrey)), false},
      {"data shorter than declared", RgbImage(q, 2, 2, PlaceholderPixels(2, kGrey)), false},
      {"1-bit grey logo",
       PackedImage(q, 16, "/DeviceGray", 1,
                   [](int x, int y) { return std::vector<unsigned>{static_cast<unsigned>((x + y) % 2)}; }),
       false},
      {"4-bit grey logo",
       PackedImage(q, 9, "/DeviceGray", 4, [](int x, int) { return std::vector<unsigned>{static_cast<unsigned>(x)}; }),
       false},
      {"palette placeholder",
       PackedImage(q, 10, "[/Indexed /DeviceRGB 4 <ff0000 00ff00 0000ff ffffff dddddd>]", 8,
                   Corners(10, {{0}, {1}, {2}, {3}, {4}})),
       true},
      {"2-bit palette placeholder",
       PackedImage(q, 7, "[/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff ffffff>]", 2,
                   Corners(7, {{0}, {1}, {2}, {3}, {3}})),
       true},
      {"palette logo",
       PackedImage(q, 10, "[/Indexed /DeviceRGB 1 <102030 405060>]", 8,
                   [](int x, int) { return std::vector<unsigned>{static_cast<unsigned>(x % 2)}; }),
       false},
      {"palette index beyond the palette",
       PackedImage(q, 10, "[/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff ffffff>]", 8,
                   Corners(10, {{0}, {1}, {2}, {9}, {3}})),
       false},
      {"16-bit placeholder",
       PackedImage(q, 8, "/DeviceRGB", 16,
                   Corners(8, {{0xffff, 0, 0}, {0, 0xffff, 0}, {0, 0, 0xffff}, {0xffff, 0xffff, 0xffff}, {9, 9, 9}})),
       true},
      {"16-bit corner with only its high byte full",
       PackedImage(q, 8, "/DeviceRGB", 16,
                   Corners(8, {{0xffff, 0, 0}, {0, 0xffff, 0}, {0, 0, 0xffff}, {0xffff, 0xff00, 0xffff}, {9, 9, 9}})),
       false},
      {"CMYK placeholder",
       PackedImage(q, 6, "/DeviceCMYK", 8,
                   Corners(6, {{0, 255, 255, 0}, {255, 0, 255, 0}, {255, 255, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 40}})),
       true},
      {"separation",
       PackedImage(q, 6, "[/Separation /Spot /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]", 8,
                   [](int, int) { return std::vector<unsigned>{255}; }),
       false},
  };
  // Inverted samples read through an inverting /Decode array.
  QPDFObjectHandle inverted = PackedImage(
      q, 5, "/DeviceRGB", 8, Corners(5, {{0, 255, 255}, {255, 0, 255}, {255, 255, 0}, {0, 0, 0}, {30, 30, 30}}));
  // The array maps a sample s to its complement, so the stored corner (0, 255, 255) is read as
  // (255, 0, 0), which is red. Without it the corners would be cyan, magenta, yellow and black and
  // the image would not match.
  inverted.getDict().replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0]"));
  cases.push_back({"inverted through /Decode", inverted, true});
  QPDFObjectHandle mask = PackedImage(q, 8, "/DeviceGray", 1, [](int, int) { return std::vector<unsigned>{1}; });
  // An image mask paints with the current colour and has no colour space of its own, so there are
  // no corner colours to compare.
  mask.getDict().removeKey("/ColorSpace");
  mask.getDict().replaceKey("/ImageMask", QPDFObjectHandle::newBool(true));
  cases.push_back({"image mask", mask, false});
  QPDFObjectHandle jpx = RgbImage(q, 4, 4, PlaceholderPixels(4, kGrey));
  // The data remains plain samples with placeholder corners. Under this filter name they must not
  // be read as such, and the answer is false without a decoding error.
  jpx.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/JPXDecode"));
  cases.push_back({"JPEG 2000", jpx, false});
  // The declared size is 100000 x 100000 while the data holds a single pixel. The size must be
  // judged before memory is set aside for it.
  cases[3].image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(100000));
  cases[3].image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(100000));
  // 50 x 50 pixels would need 7500 bytes and the stream holds 12. Looking up the far corners by
  // the declared size would read beyond the data. The handle refers to the image already in the
  // list, so changing its dictionary here changes the case.
  cases[4].image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(50));
  cases[4].image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(50));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto is = IsQrCodePlaceholderImage(c.image);
    // The call must succeed for each image, and only then is its answer compared.
    ASSERT_TRUE(is) << is.error().Text();
    EXPECT_EQ(*is, c.placeholder);
  }
  // Reads the colour between the corners, which the code drawn in place of the placeholder can
  // then use as its ground.
  auto background = ExtractBgColorFromPlaceholderImage(cases[0].image);
  ASSERT_TRUE(background);
  EXPECT_EQ(*background, kGrey);
  // A palette placeholder's background comes through its palette.
  auto palette_background = ExtractBgColorFromPlaceholderImage(cases[7].image);
  ASSERT_TRUE(palette_background) << palette_background.error().Text();
  EXPECT_EQ(*palette_background, kGrey);
}

// A two-page template: portrait 600 x 800 and landscape 800 x 600, each with a QR placeholder
// drawn 150 points wide at (20, 20) and the text "{{SIGNER}}" above it.
std::string MakeTemplate(bool placeholder_on_second = true) {
  QPDF q;
  q.emptyPDF();
  for (int i = 0; i < 2; ++i) {
    // The first page has its placeholder in both variants, so with the flag off just the landscape
    // page lacks one.
    const bool with_placeholder = i == 0 || placeholder_on_second;
    // The image in place of the placeholder is plain grey, with no coloured corners. It goes under
    // the same name, so the content stream drawing /Qr works either way.
    QPDFObjectHandle image = with_placeholder ? RgbImage(q, 200, 200, PlaceholderPixels(200, kGrey))
                                              : RgbImage(q, 20, 20, [](int, int) { return kGrey; });
    QPDFObjectHandle page = q.makeIndirectObject(QPDFObjectHandle::parse(
        i == 0 ? "<< /Type /Page /MediaBox [0 0 600 800] >>" : "<< /Type /Page /MediaBox [0 0 800 600] >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::parse(
        "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >>");
    resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary());
    resources.getKey("/XObject").replaceKey("/Qr", image);
    page.replaceKey("/Resources", resources);
    // The matrix stretches the unit image to 150 x 150 at (20, 20), so the code's place on the
    // page comes from this content and not from the image's pixel size.
    page.replaceKey("/Contents",
                    q.newStream("q 150 0 0 150 20 20 cm /Qr Do Q BT /F1 12 Tf 200 40 Td (Signed by {{SIGNER}}) Tj ET"));
    // The second argument false appends the page, which keeps portrait first and landscape second.
    // The framing expects them in this order.
    QPDFPageDocumentHelper(q).addPage(page, false);
  }
  return QpdfBytes(q);
}

// Three pages "Page 1".."Page 3" (612 x 792), a link on page 1 and an outline.
std::string MakeLinkedDocument() {
  test_support::FixtureOptions options;
  options.pages = 3;
  // The link and the outline are there to be lost: neither is page content, so a page redrawn
  // inside a frame would not bring them along by itself.
  options.edit = [](QPDF& q) {
    QPDFObjectHandle page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
    page.replaceKey("/Annots", QPDFObjectHandle::parse("[<< /Type /Annot /Subtype /Link /Rect [100 100 200 120] "
                                                       "/A << /S /URI /URI (https://example.org/terms) >> >>]"));
    QPDFObjectHandle outlines = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines /Count 0 >>"));
    q.getRoot().replaceKey("/Outlines", outlines);
  };
  return test_support::MakeFixturePdf(options);
}

Result<writer::ProcessedDocument> Watermark(const std::string& document, const std::string& template_pdf,
                                            std::vector<Replacement> replacements, bool add_qr) {
  // Both inputs are local streams, so the result has to own its bytes. Link and key are the ones
  // QrLink uses.
  std::istringstream in(document);
  std::istringstream tpl(template_pdf);
  return AddMetadataAndWatermark(kCtx, in, tpl, replacements, kArchiveLink, add_qr, test_support::kTestKeyHex);
}

TEST(Watermark, FirstPageFramedWithCodeTextAndLinks) {
  ScratchDir dir;
  // The replacements hit one line of the template, "Signed by {{SIGNER}}". Finding "Approved by
  // Ada Lovelace" as a whole shows that both were applied to the same text.
  auto processed =
      Watermark(MakeLinkedDocument(), MakeTemplate(), {{"{{SIGNER}}", "Ada Lovelace"}, {"Signed", "Approved"}}, true);
  ASSERT_TRUE(processed) << processed.error().Text();
  const std::string out = processed->Document.str();
  auto file = dir.Put("framed.pdf", out);

  // The code sits where the template drew its placeholder: a 612-point page scales the
  // 600-point frame by 1.02, so the 150-point image lies at (20.4, 20.4) from the bottom.
  EXPECT_EQ(DecodeQr(dir, out, 1, 0, 792 - 200, 220, 200), QrLink());
  // The code is on the first page alone, although the document has three.
  EXPECT_EQ(DecodeQr(dir, out, 2, 0, 0, 612, 792), "");

  const std::string first = text_test::PdfToText(file, 1);
  EXPECT_NE(first.find("Approved by Ada Lovelace"), std::string::npos) << first;
  EXPECT_EQ(first.find("{{SIGNER}}"), std::string::npos) << first;
  EXPECT_NE(first.find("Page 1"), std::string::npos) << first;
  EXPECT_NE(text_test::PdfToText(file, 2).find("Page 2"), std::string::npos);

  // Strings are encrypted in this output, so the link can't be searched for in the raw bytes. qpdf
  // decrypts them for its JSON.
  auto json = RunTool({"qpdf", "--json", "--json-key=qpdf", file.string()});
  EXPECT_NE(json.output.find("https://example.org/terms"), std::string::npos) << json.output;
  QPDF q;
  q.processMemoryFile("framed", out.data(), out.size());
  EXPECT_TRUE(q.getRoot().getKey("/Outlines").isDictionary());
  EXPECT_FALSE(q.getRoot().hasKey("/AcroForm"));
  // The file is encrypted yet opened above without a password, so readers aren't asked for one.
  EXPECT_TRUE(q.isEncrypted());
  auto pages = QPDFPageDocumentHelper(q).getAllPages();
  ASSERT_EQ(pages.size(), 3u);
  // The link follows the page: scaled by 0.9 and moved into the frame.
  QPDFObjectHandle link = pages[0].getObjectHandle().getKey("/Annots").getArrayItem(0);
  QPDFObjectHandle::Rectangle rect = link.getKey("/Rect").getArrayAsRectangle();
  // The page is drawn at 0.9 of its size, centred across: (612 - 550.8) / 2 = 30.6. It is pushed
  // to the top, which leaves 792 * 0.1 = 79.2 below it. The link's left edge at 100 becomes 30.6 +
  // 90 and its right edge at 200 becomes 30.6 + 180.
  EXPECT_NEAR(rect.llx, 30.6 + 90, 0.01);
  EXPECT_NEAR(rect.lly, 79.2 + 90, 0.01);
  EXPECT_NEAR(rect.urx, 30.6 + 180, 0.01);
}

TEST(Watermark, TemplateFailures) {
  const std::string document = MakeLinkedDocument();
  struct Case {
    std::string name;
    std::string template_pdf;
    std::string error;
  } cases[] = {
      {"page without placeholder", MakeTemplate(false), "no digital archive QR-Codes added"},
      {"one page", test_support::MakeFixturePdf(), "page 2 not found: the watermark template has fewer than two pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto processed = Watermark(document, c.template_pdf, {}, true);
    ASSERT_FALSE(processed);
    EXPECT_EQ(processed.error().Text(), c.error);
  }
  // Without the code a template needs no placeholder.
  EXPECT_TRUE(Watermark(document, MakeTemplate(false), {}, false));
}

TEST(Watermark, ModesAndOrientation) {
  struct Case {
    std::string mode;
    std::vector<bool> framed;
  } cases[] = {
      {"first_page", {true, false, false}},
      {"last_page", {false, false, true}},
      {"", {true, true, true}},
  };
  // The template is built once, but each run reads it through a new stream, as the previous run
  // has used up its own.
  const std::string template_pdf = MakeTemplate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    test_support::FixtureOptions fixture;
    fixture.pages = 3;
    fixture.edit = [](QPDF& q) {
      // The last page is turned: portrait media, shown landscape.
      QPDFPageDocumentHelper(q).getAllPages().at(2).getObjectHandle().replaceKey("/Rotate",
                                                                                 QPDFObjectHandle::newInteger(90));
    };
    auto document = syntax::Document::Open(kCtx, test_support::MakeFixturePdf(fixture));
    ASSERT_TRUE(document);
    std::istringstream tpl(template_pdf);
    // Changes the opened document in place, which is why the pages are read from `document`
    // afterwards. An empty mode frames each page.
    auto kept = addWatermark(kCtx, *document, tpl, {{"{{SIGNER}}", "Ada"}}, QrLink(), true, c.mode);
    ASSERT_TRUE(kept) << kept.error().Text();
    auto pages = QPDFPageDocumentHelper(document->Qpdf()).getAllPages();
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      QPDFObjectHandle page = pages[i].getObjectHandle();
      // The frame is a resource named /NvFrame on the pages that got one. Its presence tells a
      // framed page from one left alone.
      const bool framed = page.getKey("/Resources").getKey("/XObject").hasKey("/NvFrame");
      EXPECT_EQ(framed, c.framed[i]) << i;
      if (!framed) continue;
      QPDFObjectHandle::Rectangle box = page.getKey("/MediaBox").getArrayAsRectangle();
      // A turned page keeps its displayed size and takes the landscape frame (800 wide).
      const bool turned = i == 2;
      // The turned page has a portrait box of 612 x 792 and is displayed as 792 x 612. After
      // framing, the box itself has the displayed size and /Rotate is gone; keeping the entry
      // would turn the page a second time.
      EXPECT_NEAR(box.urx, turned ? 792 : 612, 0.01);
      EXPECT_NEAR(box.ury, turned ? 612 : 792, 0.01);
      EXPECT_FALSE(page.hasKey("/Rotate"));
      QPDFObjectHandle frame = page.getKey("/Resources").getKey("/XObject").getKey("/NvFrame");
      // The box of the frame is in the template's own units, before scaling to the page, so 800 or
      // 600 tells which template page was taken.
      EXPECT_NEAR(frame.getDict().getKey("/BBox").getArrayAsRectangle().urx, turned ? 800 : 600, 0.01);
    }
  }
}

TEST(PrepareSignaturePages, AppendedAfterTheInputWithTheGridStored) {
  ScratchDir dir;
  const std::string plain = test_support::MakeFixturePdf({.pages = 2});
  // The empty placement and "Manual" with a capital behave like "additional_page", so this road
  // also takes values that name no other mode.
  for (const std::string placement : {"additional_page", "", "Manual"}) {
    SCOPED_TRACE(placement);
    model::DocumentOptions options = Options(placement);
    options.SignatureCount = 3;
    auto prepared = Prepare(plain, options);
    ASSERT_TRUE(prepared) << prepared.error().Text();
    const std::string out = Bytes(prepared->Document);
    EXPECT_EQ(out.substr(0, plain.size()), plain);
    QPDF q;
    q.processMemoryFile("out", out.data(), out.size());
    // Two pages plus one for three signatures. The stored start page counts from 1 and therefore
    // names page 3, the one just added.
    EXPECT_EQ(QPDFPageDocumentHelper(q).getAllPages().size(), 3u);
    const std::string stored = StoredOptions(out);
    EXPECT_NE(stored.find(R"("signaturePageStart":3)"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("signaturePageColumns":2)"), std::string::npos) << stored;
  }
}

// A document its holder gives up is prepared in its own bytes, hashed all the same, and given
// back when the preparation fails.
TEST(PrepareSignaturePages, ATakeableDocumentIsPreparedInItsOwnBytesAndGivenBackOnFailure) {
  ScratchDir dir;
  const std::string plain = test_support::MakeFixturePdf({.pages = 2});
  std::string room = plain;
  // The spare capacity is reserved before the address is noted, because reserving may move the
  // string. With room for the update, appending needs no new allocation, and moving a string of
  // this length hands over its buffer instead of copying it.
  room.reserve(plain.size() + reader::UpdateRoom(plain.size()));
  const char* where = room.data();
  reader::TakeableDocument takeable(std::move(room));
  auto prepared = PrepareForSigning(kCtx, takeable, Options("additional_page"));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  // After success the holder is empty. Its bytes now belong to the prepared document.
  EXPECT_EQ(takeable.Size(), 0u);
  const std::string out = Bytes(prepared->Document);
  EXPECT_EQ(out.substr(0, plain.size()), plain);
  EXPECT_EQ(prepared->Document.view().data(), where) << "made where the input lay";
  std::istringstream again(out);
  auto hashes = reader::Hash(kCtx, again);
  ASSERT_TRUE(hashes);
  // Hashing the finished output afresh must give the values that came with the preparation, so
  // working in place must not let the hashes cover just the input or just the update.
  EXPECT_EQ(prepared->Hashes, *hashes);

  const std::string signed_pdf = SignedPdf(dir);
  reader::TakeableDocument refused(signed_pdf);
  auto failed = PrepareForSigning(kCtx, refused, Options("additional_page"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "pades signatures exist");
  // A refused preparation leaves the holder with the full original, so the caller can still use
  // the document. This matters because the bytes may already have been taken when the refusal
  // comes.
  EXPECT_EQ(refused.Size(), signed_pdf.size());
  EXPECT_EQ(refused.str(), signed_pdf);
}

// Damaged documents that readers open are prepared in every placement mode into documents they
// still open: qpdf with the input's pages (and the signature pages added) and encryption, poppler
// where it opened the input, and the stored options read back as JSON. One that qpdf did not read
// whole is refused in every mode, with what it left out.
TEST(PrepareDamaged, EveryPlacementKeepsTheDocumentReadable) {
  ScratchDir dir;
  for (const std::string& name : test_support::DamagedFixtureNames()) {
    const std::string input = test_support::DamagedFixture(name);
    // The state of the damaged input is recorded first. What follows is measured against it and
    // not against fixed numbers, since the fixtures differ in pages, encryption and readability.
    const test_support::ReadersView before = test_support::ReadWithTools(dir.Put("in-" + name, input));
    ASSERT_TRUE(before.qpdf_opens) << before.report;
    struct Mode {
      std::string placement;
      int added_pages;
    };
    // The two modes that append pages add one page for the two signatures set below, and "manual"
    // adds none.
    for (const Mode& mode : {Mode{"manual", 0}, Mode{"additional_page", 1}, Mode{"", 1}}) {
      SCOPED_TRACE(name + ", placement \"" + mode.placement + "\"");
      model::DocumentOptions options = Options(mode.placement);
      options.SignatureCount = 2;
      auto prepared = Prepare(input, options);
      // This comes before the test for a missing page tree, so a fixture with both defects has to
      // report the incomplete reading.
      if (!test_support::DamagedFixtureReadWhole(name)) {
        ASSERT_FALSE(prepared);
        EXPECT_TRUE(prepared.error().Text().starts_with("the document cannot be read whole: object "))
            << prepared.error().Text();
        continue;
      }
      if (before.pages == 0 && mode.added_pages > 0) {
        // No page tree to add signature pages to: refused, not written.
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().Text(), "document has no page tree to append to");
        continue;
      }
      ASSERT_TRUE(prepared) << prepared.error().Text();
      const std::string out = Bytes(prepared->Document);
      const test_support::ReadersView after = test_support::ReadWithTools(dir.Put("out-" + name, out));
      EXPECT_TRUE(after.qpdf_opens) << after.report;
      // The input may have needed repair, but the output must open without it.
      EXPECT_FALSE(after.qpdf_repairs) << after.report;
      EXPECT_FALSE(after.qpdf_repairs) << after.report;
      EXPECT_EQ(after.pages, before.pages + mode.added_pages) << after.report;
      EXPECT_EQ(after.encryption, before.encryption) << after.report;
      // Poppler is held to the output just where it could open the input, because a document it
      // refused before need not become readable.
      if (before.poppler_opens) {
        EXPECT_TRUE(after.poppler_opens) << after.report;
      }
      const std::string stored = StoredOptions(out);
      // With exceptions turned off, bad text gives a discarded value instead of ending the test,
      // so the message can show the text itself.
      const auto parsed = nlohmann::json::parse(stored, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << "stored options that are no JSON: " << stored;
      EXPECT_EQ(parsed.value("signaturePlacement", ""), mode.placement);
    }
  }
}

}  // namespace
}  // namespace norvanta::pdf::prepare
