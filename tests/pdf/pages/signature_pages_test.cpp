// Signature pages appended to documents, judged with the real tools (qpdf, pdfinfo, pdffonts,
// pdftoppm with zbarimg, pdftotext), and the slot grid of the pages they record.
#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/geometry/signature_slots.hpp"
#include "pdf/pages/signature_pages.hpp"
#include "pdf/pdf_test_support.hpp"
#include "pdf/raster/image_codec.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/bytes.hpp"

namespace norvanta::pdf::pages {
namespace {

namespace ts = test_support;

constexpr std::string_view kQrLink = "https://archive.norvanta.example/d/4711#a2V5";

struct Prepared {
  std::string input;
  SignaturePagesResult result;
  std::string output;  // the input followed by the update
};

// Signature pages added to a fixture of `pages` pages; a failure ends the test.
Prepared Prepare(model::DocumentOptions options, int pages = 3, ts::FixtureOptions fixture = {}) {
  fixture.pages = pages;
  std::string input = ts::MakeFixturePdf(fixture);
  std::istringstream in(input);
  auto opened = reader::ReadPdf(Context(), in);
  if (!opened) throw std::runtime_error(opened.error().Text());
  auto added = addSignaturePages(Context(), opened->Document, opened->Info, options);
  if (!added) throw std::runtime_error(added.error().Text());
  std::string output = input + added->Update;
  return Prepared{std::move(input), std::move(*added), std::move(output)};
}

// The URIs of `pdfinfo -url` for one page.
std::multiset<std::string> PageUrls(const std::filesystem::path& pdf, int page) {
  auto run = ts::RunTool({"pdfinfo", "-url", pdf.string()});
  EXPECT_EQ(run.status, 0) << run.errors;
  std::multiset<std::string> urls;
  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int n = 0;
    std::string type, url;
    if (words >> n >> type >> url && n == page) urls.insert(url);
  }
  return urls;
}

TEST(SignaturePagesTest, AppendsA4PagesInAnIncrementalUpdate) {
  struct Case {
    std::int64_t count;
    std::int64_t end;
    std::int64_t max;
  } cases[] = {{0, 4, 10}, {-3, 4, 10}, {1, 4, 10}, {10, 4, 10}, {11, 5, 20}, {20, 5, 20}};
  for (const auto& c : cases) {
    model::DocumentOptions options;
    options.SignatureCount = c.count;
    Prepared p = Prepare(options);
    const std::string& out = p.output;
    SCOPED_TRACE("count " + std::to_string(c.count));
    ASSERT_GT(out.size(), p.input.size());
    EXPECT_EQ(out.compare(0, p.input.size(), p.input), 0) << "the input is not a prefix of the output";

    EXPECT_EQ(p.result.Options.SignaturePageStart, 4);
    EXPECT_EQ(p.result.Options.SignaturePageEnd, c.end);
    EXPECT_EQ(p.result.Options.SignaturePageColumns, 2);
    EXPECT_EQ(p.result.Options.SignatureCountMax, c.max);

    // What is stored in the document carries the same grid.
    std::istringstream in(out);
    auto info = reader::ExtractMetadata(Context(), in);
    ASSERT_TRUE(info.has_value());
    auto stored = reader::ExtractNorvantaMetadata(*info);
    ASSERT_TRUE(stored.has_value()) << stored.error().Text();
    EXPECT_EQ(stored->DocumentOptions.SignaturePageEnd, c.end);
    EXPECT_EQ(stored->DocumentOptions.SignatureCountMax, c.max);
    EXPECT_EQ(stored->ClaimEncryptionPublicKey, p.result.Keys.PublicKey);

    ts::ScratchDir dir;
    auto path = dir.Put("out.pdf", out);
    std::string report;
    EXPECT_TRUE(ts::QpdfCheckClean(path, &report)) << report;
    auto info_run = ts::RunTool({"pdfinfo", path.string()});
    EXPECT_NE(info_run.output.find("Pages:           " + std::to_string(c.end)), std::string::npos) << info_run.output;
  }
}

TEST(SignaturePagesTest, PagesAreA4WithStandardFontsNotEmbedded) {
  model::DocumentOptions options;
  options.Locale = "de";
  Prepared p = Prepare(options);
  ts::ScratchDir dir;
  auto path = dir.Put("out.pdf", p.output);

  auto box = ts::RunTool({"pdfinfo", "-box", "-f", "4", "-l", "4", path.string()});
  ASSERT_EQ(box.status, 0) << box.errors;
  EXPECT_NE(box.output.find("Page    4 size:  595.276 x 841.89 pts (A4)"), std::string::npos) << box.output;
  EXPECT_NE(box.output.find("Page    4 MediaBox:      0.00     0.00   595.28   841.89"), std::string::npos)
      << box.output;

  auto fonts = ts::RunTool({"pdffonts", "-f", "4", "-l", "4", path.string()});
  ASSERT_EQ(fonts.status, 0) << fonts.errors;
  // Each font is an object of its own: poppler finds every one it looks for.
  EXPECT_EQ(fonts.errors, "");
  EXPECT_EQ(fonts.output.find("[none]"), std::string::npos) << fonts.output;
  std::istringstream lines(fonts.output);
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, type, one, encoding, emb;  // the type is "Type 1"
    if (!(words >> name >> type >> one >> encoding >> emb) || (name != "Helvetica" && name != "Helvetica-Bold"))
      continue;
    seen.insert(name);
    EXPECT_EQ(emb, "no") << line;
  }
  EXPECT_EQ(seen, (std::set<std::string>{"Helvetica", "Helvetica-Bold"})) << fonts.output;

  auto text = ts::RunTool({"pdftotext", "-f", "4", "-l", "4", "-layout", path.string(), "-"});
  EXPECT_NE(text.output.find("Unterschriften"), std::string::npos) << text.output;
}

// The QR field shows on the first added page (4) and decodes to the link; page 5 has the hint.
void CheckQrOnFirstPageOnly(const Prepared& p, const ts::ScratchDir& dir) {
  auto path = dir.Put("out.pdf", p.output);
  auto render =
      ts::RunTool({"pdftoppm", "-f", "4", "-l", "5", "-r", "200", "-png", path.string(), (dir / "page").string()});
  ASSERT_EQ(render.status, 0) << render.errors;
  auto first = ts::RunTool({"zbarimg", "--raw", "-q", (dir / "page-4.png").string()});
  EXPECT_EQ(first.output, std::string(kQrLink) + "\n");
  auto second = ts::RunTool({"zbarimg", "--raw", "-q", (dir / "page-5.png").string()});
  EXPECT_EQ(second.output, "") << "only the first added page carries the QR field";

  // Without the field the verification hint links to its address on every page.
  auto hint = ts::RunTool({"pdftotext", "-f", "5", "-l", "5", path.string(), "-"});
  EXPECT_NE(hint.output.find("Verify signatures"), std::string::npos) << hint.output;
  EXPECT_EQ(PageUrls(path, 4).count("https://get.adobe.com/reader/"), 0u);
  EXPECT_GE(PageUrls(path, 5).count("https://get.adobe.com/reader/"), 1u);
}

TEST(SignaturePagesTest, QrFieldOnlyOnTheFirstAddedPage) {
  model::DocumentOptions options;
  options.SignatureCount = 11;
  options.DigitalArchiveOptions.AddQrCode = true;
  options.DigitalArchiveOptions.QrCodeUri = std::string(kQrLink);
  Prepared p = Prepare(options);
  ts::ScratchDir dir;
  CheckQrOnFirstPageOnly(p, dir);
}

TEST(SignaturePagesTest, EncryptedDocumentsGetEncryptedPages) {
  // Processed documents are encrypted with an empty user password; the pages' streams and
  // strings are encrypted with the document's key, so readers see the same page.
  for (auto encryption : {ts::Encryption::kRc4_128, ts::Encryption::kAes256}) {
    model::DocumentOptions options;
    options.SignatureCount = 11;
    options.DigitalArchiveOptions.AddQrCode = true;
    options.DigitalArchiveOptions.QrCodeUri = std::string(kQrLink);
    Prepared p = Prepare(options, 3, {.xref = ts::XrefKind::kObjectStreams, .encryption = encryption});
    ts::ScratchDir dir;
    std::string report;
    EXPECT_TRUE(ts::QpdfCheckClean(dir.Put("out.pdf", p.output), &report)) << report;
    CheckQrOnFirstPageOnly(p, dir);
  }
}

TEST(SignaturePagesTest, LogosAreLinkedToTheirThemeAddresses) {
  struct Case {
    std::string branding;
    std::multiset<std::string> urls;
  } cases[] = {
      // The default theme has no brand logo: only the powered-by logo is linked, besides the
      // learn-more link to the same address.
      {"", {"https://www.norvanta.example", "https://www.norvanta.example"}},
      {"corvi", {"https://www.norvanta.example", "https://www.corvi.example", "https://www.norvanta.example"}},
      // Hidden powered-by logo: no link for it.
      {"tarnwell", {"https://www.tarnwell.example", "https://www.tarnwell.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("brand " + c.branding);
    model::DocumentOptions options;
    options.Branding = c.branding;
    Prepared p = Prepare(options, 1);
    ts::ScratchDir dir;
    auto path = dir.Put("out.pdf", p.output);
    std::multiset<std::string> urls = PageUrls(path, 2);
    // The verification hint's link, once per line its label takes.
    EXPECT_GE(urls.erase("https://get.adobe.com/reader/"), 1u);
    EXPECT_EQ(urls, c.urls);
    // Link targets are literal strings, and links have no visible border.
    const std::string& bytes = p.output;
    EXPECT_NE(bytes.find("/URI (" + *c.urls.begin() + ")"), std::string::npos);
    EXPECT_NE(bytes.find("/BS << /W 0 >>"), std::string::npos);
  }
}

// A red 4 × 2 PNG as Base64.
// Its last column is transparent.
std::string RedPngBase64() {
  auto image = raster::NewImage(4, 2);
  for (auto& v : image->pixels) v = 255;
  for (size_t i = 0; i < image->pixels.size(); i += 4) image->pixels[i + 1] = image->pixels[i + 2] = 0;
  for (int y = 0; y < 2; ++y) image->Set(3, y, {255, 0, 0, 0});
  auto png = raster::EncodePng(*image);
  return encoding::Base64Encode(encoding::AsBytes(*png));
}

TEST(SignaturePagesTest, BrandLogoWithoutAnAddressHasNoLink) {
  // A brand logo given by overrides in the default theme: no text exists for the logo's
  // address key, so the logo is drawn without a link (never one to the key's own text).
  auto render = resources::RenderContext::Make(
      "en", "", {{"signaturePage.brandLogo.image", RedPngBase64()}, {"signaturePage.hidePoweredByNorvanta", "yes"}});
  ASSERT_TRUE(render.has_value());
  auto q = QPDF::create();
  q->emptyPDF();
  auto page = generateSignaturePage(Context(), *render, *q, false, "", kA4Width, kA4Height);
  ASSERT_TRUE(page.has_value()) << page.error().Text();
  EXPECT_EQ(page->Slots, 10);
  QPDFPageDocumentHelper(*q).addPage(QPDFPageObjectHelper(page->Page), false);
  std::set<std::string> uris;
  for (auto& annot : page->Page.getKey("/Annots").aitems())
    uris.insert(annot.getKey("/A").getKey("/URI").getUTF8Value());
  EXPECT_EQ(uris, (std::set<std::string>{"https://get.adobe.com/reader/", "https://www.norvanta.example"}));
  EXPECT_FALSE(uris.contains("signaturePage.brandLogo.url"));
  EXPECT_TRUE(page->Page.getKey("/Resources").getKey("/XObject").hasKey("/Im1")) << "the logo is drawn";

  // The drawn logo shows on the rendered page, with its bottom 35 points above the page's
  // bottom edge: 120 points wide, 60 high.
  QPDFWriter w(*q);
  w.setOutputMemory();
  w.write();
  auto buffer = w.getBufferSharedPointer();
  ts::ScratchDir dir;
  auto path = dir.Put("page.pdf", std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()));
  auto rendered = ts::RunTool({"pdftoppm", "-r", "72", "-png", "-singlefile", path.string(), (dir / "p").string()});
  ASSERT_EQ(rendered.status, 0) << rendered.errors;
  auto png = raster::DecodePng(ts::ReadFile(dir / "p.png"));
  ASSERT_TRUE(png.has_value());
  const int bottom = png->height - 35 - 1, top = png->height - 35 - 60 + 1;
  for (auto [x, y] : {std::pair{41, bottom}, {128, bottom}, {41, top}, {100, (top + bottom) / 2}}) {
    EXPECT_EQ(png->At(x, y), (raster::Rgba{255, 0, 0, 255})) << x << "," << y;
  }
  // The transparent column (x 130 to 160) shows the footer band through the soft mask.
  EXPECT_NE(png->At(145, (top + bottom) / 2), (raster::Rgba{255, 0, 0, 255}));
  EXPECT_TRUE(page->Page.getKey("/Resources").getKey("/XObject").getKey("/Im1").getDict().getKey("/SMask").isStream());
  EXPECT_NE(png->At(41, top - 3), (raster::Rgba{255, 0, 0, 255}));
}

// Adds signature fields named as the system names them to a prepared document.
QPDFObjectHandle AddSignatureFields(QPDF& q, std::int64_t first_page, int count) {
  auto fields = QPDFObjectHandle::newArray();
  for (int n = 1; n <= count; ++n) {
    auto field = q.makeIndirectObject(QPDFObjectHandle::parse("<< /FT /Sig >>"));
    field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(
                               "zv_sig;v1;p" + std::to_string(first_page + (n - 1) / 10) + ";s" + std::to_string(n)));
    fields.appendItem(field);
  }
  auto form = QPDFObjectHandle::newDictionary();
  form.replaceKey("/Fields", fields);
  q.getRoot().replaceKey("/AcroForm", form);
  return form;
}

TEST(SignaturePagesTest, SlotsOfPreparedPages) {
  model::DocumentOptions two_pages;
  two_pages.SignatureCount = 20;
  Prepared p = Prepare(two_pages);

  struct Case {
    int signed_already;
    std::int64_t page;
    std::int64_t number;
  } ok[] = {{0, 4, 1}, {9, 4, 10}, {10, 5, 11}, {19, 5, 20}};
  for (const auto& c : ok) {
    auto doc = syntax::Document::Open(Context(), p.output);
    ASSERT_TRUE(doc.has_value());
    AddSignatureFields(doc->Qpdf(), 4, c.signed_already);
    auto next = geometry::GetNextSignaturePosition(doc->Qpdf(), 100, 40, p.result.Options);
    ASSERT_TRUE(next.has_value()) << c.signed_already << ": " << next.error().Text();
    EXPECT_EQ(next->Page, c.page);
    EXPECT_EQ(next->Number, c.number);
    if (c.signed_already == 10) {
      // Index 1 of the second page: top left below the top offset.
      EXPECT_NEAR(next->Rect[0], 40, 1e-9);
      EXPECT_NEAR(next->Rect[3], kA4Height - 100, 1e-3);
    }
  }
  auto full = syntax::Document::Open(Context(), p.output);
  AddSignatureFields(full->Qpdf(), 4, 20);
  auto twenty_first = geometry::GetNextSignaturePosition(full->Qpdf(), 100, 40, p.result.Options);
  ASSERT_FALSE(twenty_first.has_value());
  EXPECT_EQ(twenty_first.error().Text(), "max signatures exceeded");

  Prepared one = Prepare(model::DocumentOptions{});
  auto doc = syntax::Document::Open(Context(), one.output);
  AddSignatureFields(doc->Qpdf(), 4, 10);
  auto eleventh = geometry::GetNextSignaturePosition(doc->Qpdf(), 100, 40, one.result.Options);
  ASSERT_FALSE(eleventh.has_value());
  EXPECT_EQ(eleventh.error().Text(), "max signatures exceeded");
}

TEST(SignaturePagesTest, RefusesAbsurdSignatureCounts) {
  model::DocumentOptions options;
  options.SignatureCount = 1LL << 40;
  std::string input = ts::MakeFixturePdf({.pages = 1});
  std::istringstream in(input);
  auto opened = reader::ReadPdf(Context(), in);
  ASSERT_TRUE(opened.has_value());
  auto added = addSignaturePages(Context(), opened->Document, opened->Info, options);
  ASSERT_FALSE(added.has_value());
  EXPECT_NE(added.error().Text().find("too many signatures"), std::string::npos);
}

// The page tree's /Count is the document's number: one that cannot grow by the pages added is
// refused.
TEST(SignaturePagesTest, RefusesAPageCountThatCannotGrow) {
  std::string input = ts::MakeFixturePdf({.pages = 1});
  const size_t at = input.find("/Count 1");
  ASSERT_NE(at, std::string::npos);
  input.replace(at, 8, "/Count 9223372036854775807");
  std::istringstream in(input);
  auto opened = reader::ReadPdf(Context(), in);
  ASSERT_TRUE(opened.has_value()) << opened.error().Text();
  auto added = addSignaturePages(Context(), opened->Document, opened->Info, model::DocumentOptions{});
  ASSERT_FALSE(added.has_value());
  EXPECT_NE(added.error().Text().find("page count out of range"), std::string::npos) << added.error().Text();
}

TEST(SignatureContextTest, LocaleFromTheDocumentBrandFromSignerOrDocument) {
  model::DocumentOptions options;
  options.Locale = "fr";
  options.Branding = "corvi";
  Prepared p = Prepare(options, 1);

  struct Case {
    std::string signer_brand;
    std::map<std::string, std::string> overrides;
    std::string want_brand;
    std::string want_value;  // of color.grey900
  } cases[] = {
      {"", {}, "corvi", ""},
      {"jev", {{"color.grey900", "123456"}}, "jev", "123456"},
  };
  for (const auto& c : cases) {
    model::SignatureOptions signer;
    signer.Branding = c.signer_brand;
    signer.BrandConfig = c.overrides;
    model::PdfMetadata metadata;
    std::istringstream in(p.output);
    auto ctx = setupPdfSignatureContext(Context(), in, signer, metadata);
    ASSERT_TRUE(ctx.has_value()) << ctx.error().Text();
    EXPECT_EQ(ctx->Render.Locale(), "fr");
    EXPECT_EQ(ctx->Render.GetBrand().Key(), c.want_brand);
    if (!c.want_value.empty()) {
      EXPECT_EQ(ctx->Render.GetValue("color.grey900"), c.want_value);
    }
    EXPECT_EQ(metadata.DocumentOptions.SignatureCountMax, 10);
    EXPECT_EQ(metadata.ClaimEncryptionPublicKey, p.result.Keys.PublicKey);
  }

  // A document without stored options: English texts.
  std::string plain = ts::MakeFixturePdf({.pages = 1});
  std::istringstream plain_in(plain);
  model::PdfMetadata metadata;
  auto english = setupPdfSignatureContext(Context(), plain_in, {}, metadata);
  ASSERT_TRUE(english.has_value()) << english.error().Text();
  EXPECT_EQ(english->Render.Trans("signaturePage.title"), "Signatures");

  // Failures leave the metadata empty.
  metadata.Salt = "left over";
  std::istringstream broken("not a pdf");
  EXPECT_FALSE(setupPdfSignatureContext(Context(), broken, {}, metadata).has_value());
  EXPECT_EQ(metadata.Salt, "");
}

TEST(PageLayoutTest, WrapsWholeWordsAndAlignsRight) {
  Paragraph p;
  p.WrapWidth = 100;
  p.Runs = {TextRun{"Learn more about signing at ", PageFont::Regular, 9, {}, {}},
            TextRun{"norvanta.example", PageFont::Bold, 9, {}, "https://www.norvanta.example"},
            TextRun{"", PageFont::Regular, 9, {}, {}}};
  auto lines = LayOut(p);
  ASSERT_GE(lines.size(), 2u);
  std::string joined;
  for (const auto& line : lines) {
    EXPECT_LE(line.width, 100 + 1e-9);
    for (const auto& piece : line.pieces) joined += piece.text;
    joined += "|";
    EXPECT_NE(line.pieces.front().text.front(), ' ') << "no line starts with a blank";
  }
  EXPECT_EQ(joined, "Learn more about|signing at|norvanta.example|") << joined;
  EXPECT_NEAR(PageBuilder::ParagraphHeight(p), 3 * 9.0, 1e-9);
  p.LineHeight = 1.5;
  EXPECT_NEAR(PageBuilder::ParagraphHeight(p), 3 * 13.5, 1e-9);

  // A word wider than the wrap width stands alone; "\n" breaks.
  Paragraph wide{{TextRun{"a Supercalifragilisticexpialidocious b\nc", PageFont::Regular, 20, {}, {}}}, 50};
  std::vector<std::string> got;
  for (const auto& line : LayOut(wide)) got.push_back(line.pieces.empty() ? "" : line.pieces.front().text);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "Supercalifragilisticexpialidocious", "b", "c"}));
}

}  // namespace
}  // namespace norvanta::pdf::pages
