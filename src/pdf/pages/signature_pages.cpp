/*
 * Appends generated signature pages to an existing PDF as an incremental update, and prepares the
 * context for signing such a document. addSignaturePages draws pages until they offer enough
 * signature slots, hooks each into the page tree, records their range in a copy of the options and
 * stores that copy as metadata. Existing objects that change are reported through MarkChanged
 * before WriteAppendix produces the bytes. setupPdfSignatureContext goes the other way: it reads
 * the stored options back and picks the locale and branding from them.
 */
#include "pdf/pages/signature_pages.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <optional>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/pdfa/xmp_info.hpp"
#include "pdf/raster/image_codec.hpp"
#include "pdf/raster/qr_field.hpp"
#include "pdf/reader/norvanta_metadata.hpp"
#include "pdf/resources/embedded_assets.hpp"
#include "pdf/syntax/incremental_update.hpp"
#include "pdf/writer/norvanta_metadata.hpp"

namespace norvanta::pdf::pages {

namespace {

constexpr double kSide = 40;        // left and right distance of the elements
constexpr double kTop = 35;         // title distance from the top, logos from the bottom
constexpr double kLogoWidth = 120;  // powered-by logo, and brand logo by default
constexpr double kLogoGap = 20;     // between the stacked logos
constexpr double kLearnMoreWidth = 350;
constexpr double kQrFieldWidth = 180;  // points; drawn from a raster 500 pixels wide
// 500 pixels over 180 points, which is 2.5 inches, give 200 pixels per inch.
constexpr double kQrFieldPixels = 500;
constexpr double kHintWidth = 230;
constexpr double kHintHeight = 80;

// A text run unless the translation has no text in any language (the lookup gives the key).
std::optional<TextRun> OptionalRun(const resources::RenderContext& render, std::string_view key, PageFont font,
                                   double size, PageColor color) {
  std::string text = render.Trans(key);
  if (text == key) return std::nullopt;
  return TextRun{std::move(text), font, size, color, {}};
}

// Pairs a translated label with a translated address; DrawParagraph makes the link from the run's
// last field.
TextRun LinkRun(const resources::RenderContext& render, std::string_view label_key, std::string_view url_key,
                PageFont font, double size, PageColor color) {
  return TextRun{render.Trans(label_key), font, size, color, render.Trans(url_key)};
}

// The brand logo's width: the theme value as a decimal number, else 120.
double BrandLogoWidth(const resources::RenderContext& render) {
  const std::string text = render.GetValue("signaturePage.brandLogo.width");
  double width = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), width);
  // The whole text has to be a number: "80px" stops the parser at "p" and falls back to 120, as do
  // zero, negative and infinite values.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(width) || width <= 0) {
    return kLogoWidth;
  }
  return width;
}

// A link held back by DrawLogo, in the top-down page coordinates that AddLink takes.
struct PlacedLink {
  double x, y, w, h;
  std::string uri;
};

// The address a logo links to: the translation of the key; none (empty) when no language has
// a text for it, so a logo is never linked to the key's own text.
std::string LogoAddress(const resources::RenderContext& render, std::string_view key) {
  std::string address = render.Trans(key);
  if (address == key) address.clear();
  return address;
}

// Draws a logo `width` points wide with its bottom `bottom` points above the page's bottom
// edge and links it to `uri` (not when empty); returns its height.
Result<double> DrawLogo(PageBuilder& page, std::string_view bytes, double width, double bottom, std::string uri,
                        std::vector<PlacedLink>& links) {
  Result<raster::Image> image = raster::DecodeImage(bytes);
  if (!image) return Fail(image.error());
  // Keeps the aspect ratio: an image of 600 by 150 pixels drawn 120 wide becomes 30 high.
  const double h = width * image->height / image->width;
  const double y = page.Height() - bottom - h;
  NV_TRY(page.DrawImage(*image, kSide, y, width, h));
  if (!uri.empty()) links.push_back(PlacedLink{kSide, y, width, h, std::move(uri)});
  return h;
}

}  // namespace

StyleSet ReadStyleSet(const resources::RenderContext& render) {
  // An empty theme value leaves just "#", which FromHex turns into black. The fonts are not set
  // here and keep the defaults of StyleSet.
  auto color = [&](std::string_view key) { return PageColor::FromHex("#" + render.GetValue(key)); };
  StyleSet s;
  s.Primary = color("color.brandPrimary600");
  s.Muted = color("color.grey500");
  s.Secondary = color("color.grey600");
  s.Strong = color("color.grey900");
  return s;
}

Status addVerifySignaturesHint(const resources::RenderContext& render, PageBuilder& page, const StyleSet& style,
                               double right, double bottom) {
  // The caller gives the lower-right corner of the box: right 555 and bottom 777 put the top-left
  // corner at (325, 697).
  const double x = right - kHintWidth, y = bottom - kHintHeight;
  page.RoundedRectangle(x, y, kHintWidth, kHintHeight, 5, PageColor::FromHex("#FFFFFF"), PageColor::FromHex("#EBEDF1"),
                        1);
  Paragraph title{
      {TextRun{render.Trans("signaturePage.verifySignaturesHint.title"), style.Bold, 10, style.Strong, {}}}};
  // The drawn height is kept because the body below is placed relative to the end of the title.
  const double title_height = page.DrawParagraph(title, x + 10, y + 12);

  Paragraph body;
  // The box is 230 wide with a margin of 10 on either side, which leaves 210 for the text.
  body.WrapWidth = 210;
  body.LineHeight = 1.5;
  if (auto r = OptionalRun(render, "signaturePage.verifySignaturesHint.text.beforeLink", style.Regular, 10,
                           style.Secondary)) {
    body.Runs.push_back(*r);
  }
  // The link sits between the optional texts as a run of the same paragraph, so all three wrap
  // together as one sentence.
  body.Runs.push_back(LinkRun(render, "signaturePage.verifySignaturesHint.text.link.label",
                              "signaturePage.verifySignaturesHint.text.link.url", style.Regular, 10, style.Primary));
  if (auto r = OptionalRun(render, "signaturePage.verifySignaturesHint.text.afterLink", style.Regular, 10,
                           style.Secondary)) {
    body.Runs.push_back(*r);
  }
  page.DrawParagraph(body, x + 10, y + 12 + title_height + 5);
  return {};
}

// Draws one complete page in painting order: background band, headings, logos, the "learn more"
// text and finally either the QR field or the verification hint in the lower-right area. Failures
// return before Finish, so nothing is then added to `q`.
Result<GeneratedPage> generateSignaturePage(const Context& ctx, const resources::RenderContext& render, QPDF& q,
                                            bool add_qr_field, std::string_view qr_link, double width, double height) {
  if (Err e = ctx.Error()) return Fail(e);
  PageBuilder page(width, height);

  // Points are top-down, so the band reaches 170 points up from the bottom on the left and 250 on
  // the right. It is painted first, as later drawing covers earlier drawing.
  const std::array<PagePoint, 4> band{{{0, height}, {0, height - 170}, {width, height - 250}, {width, height}}};
  page.FillPolygon(band, PageColor::FromHex("#" + render.GetValue("signaturePage.color.bgPoly")));

  const StyleSet style = ReadStyleSet(render);
  Paragraph title{{TextRun{render.Trans("signaturePage.title"), style.Bold, 17, style.Strong, {}}}};
  const double title_height = page.DrawParagraph(title, kSide, kTop);
  Paragraph subtitle{{TextRun{render.Trans("signaturePage.subTitle"), style.Regular, 13, style.Muted, {}}}};
  page.DrawParagraph(subtitle, kSide, kTop + title_height + 15);

  std::vector<PlacedLink> logo_links;
  double powered_by_height = 0;
  // Only the exact value "yes" hides the logo; any other value, including an empty one, shows it.
  if (render.GetValue(kHidePoweredBy) != "yes") {
    std::optional<std::string_view> logo = resources::EmbeddedAsset("powered_by/norvanta");
    if (!logo) return Fail("the powered-by logo is missing");
    Result<double> h =
        DrawLogo(page, *logo, kLogoWidth, kTop, LogoAddress(render, "signaturePage.poweredBy.url"), logo_links);
    if (!h) return Fail(h.error());
    powered_by_height = *h;
  }

  Result<std::string> brand_logo = render.GetResource(ctx, resources::kBrandLogoImage);
  if (!brand_logo) return Fail(brand_logo.error());
  // An empty resource means that there is no brand logo and is not an error; one that cannot be
  // decoded fails the page.
  if (!brand_logo->empty()) {
    // Stacks the brand logo above the powered-by one: with that 30 high, the bottom is 35 + 30 +
    // 20 = 85. When it is hidden, the brand logo takes its place at 35.
    const double bottom = kTop + (powered_by_height > 0 ? powered_by_height + kLogoGap : 0);
    Result<double> h = DrawLogo(page, *brand_logo, BrandLogoWidth(render), bottom,
                                LogoAddress(render, "signaturePage.brandLogo.url"), logo_links);
    if (!h) return Fail(h.error());
  }

  PageColor learn_more_color = style.Secondary;
  // The theme may override this colour; otherwise the secondary text colour is used.
  if (std::string c = render.GetValue("signaturePage.color.learnMore"); !c.empty()) {
    learn_more_color = PageColor::FromHex("#" + c);
  }
  Paragraph learn_more;
  learn_more.WrapWidth = kLearnMoreWidth;
  learn_more.Align = Alignment::Right;
  learn_more.LineHeight = 1.2;
  if (auto r = OptionalRun(render, "signaturePage.learnMore.beforeWebsite", style.Regular, 9, learn_more_color)) {
    learn_more.Runs.push_back(*r);
  }
  learn_more.Runs.push_back(LinkRun(render, "signaturePage.learnMore.website", "signaturePage.learnMore.website.url",
                                    style.Bold, 9, learn_more_color));
  if (auto r = OptionalRun(render, "signaturePage.learnMore.afterWebsite", style.Regular, 9, learn_more_color)) {
    learn_more.Runs.push_back(*r);
  }
  // The block is anchored at its lower edge, so its height must be known before the top position
  // can be worked out. Changing the runs between this call and DrawParagraph would misplace it.
  const double learn_more_height = PageBuilder::ParagraphHeight(learn_more);
  page.DrawParagraph(learn_more, width - kSide - kLearnMoreWidth, height - kTop - learn_more_height - 5);

  if (add_qr_field) {
    Result<raster::Image> field = raster::generateDigitalArchiveQrCodeField(ctx, render, qr_link, kQrFieldPixels);
    if (!field) return Fail(field.error());
    // Scaled to the fixed width with the raster's own proportions, so the code's modules are not
    // distorted.
    const double h = kQrFieldWidth * field->height / field->width;
    NV_TRY(page.DrawImage(*field, width - kSide - kQrFieldWidth, height - kTop - h - 30, kQrFieldWidth, h));
  } else {
    NV_TRY(addVerifySignaturesHint(render, page, style, width - kSide, height - 65));
  }

  // The logos' links follow the links of the text, powered-by first.
  for (PlacedLink& l : logo_links) page.AddLink(l.x, l.y, l.w, l.h, std::move(l.uri));
  // Links and images are turned into objects here, so every AddLink and DrawImage call has to come
  // before it.
  Result<QPDFObjectHandle> made = page.Finish(q);
  if (!made) return Fail(made.error());
  return GeneratedPage{*made, kSignatureSlotsPerPage};
}

namespace {

// Appends a page at the end of the document through the root of the page tree, so that only
// the root changes.
Status AppendPage(syntax::IncrementalUpdate& update, QPDFObjectHandle page) try {
  QPDFObjectHandle pages = update.Qpdf().getRoot().getKey("/Pages");
  // All checks come before the first change, so a document refused here keeps its page tree
  // untouched.
  if (!pages.isIndirect() || !pages.isDictionary() || !pages.getKey("/Kids").isArray()) {
    return Fail("document has no page tree to append to");
  }
  QPDFObjectHandle count = pages.getKey("/Count");
  if (!count.isInteger()) return Fail("document's page tree has no page count");
  // The count is raised by one below, which would overflow at the maximum.
  if (count.getIntValue() == std::numeric_limits<long long>::max()) {
    return Fail("document's page tree has a page count out of range");
  }
  // The page tree is linked both ways: the page names its parent, and the parent lists the page in
  // /Kids and counts it.
  page.replaceKey("/Parent", pages);
  pages.getKey("/Kids").appendItem(page);
  pages.replaceKey("/Count", QPDFObjectHandle::newInteger(count.getIntValue() + 1));
  NV_TRY(update.MarkChanged(pages));
  // A /Kids array of its own object changes too.
  if (QPDFObjectHandle kids = pages.getKey("/Kids"); kids.isIndirect()) NV_TRY(update.MarkChanged(kids));
  return {};
} catch (const std::exception& e) {
  return Fail(fmt::format("append page: {}", e.what()));
}

}  // namespace

Result<SignaturePagesResult> addSignaturePages(const Context& ctx, const syntax::Document& document,
                                               reader::DocumentInfo& info, const model::DocumentOptions& options) {
  // The computed page fields go into this copy, which is stored and returned; the caller's options
  // stay unchanged.
  model::DocumentOptions stored = options;
  Result<resources::RenderContext> render = resources::RenderContext::Make(stored.Locale, stored.Branding);
  if (!render) return Fail(render.error());

  // Pages for the requested signatures, bounded so an absurd count can't build pages forever.
  const std::int64_t wanted = std::max<std::int64_t>(stored.SignatureCount, 0);
  // Negative counts were raised to 0 above and pass this check.
  if (wanted > kMaxSignaturePages * kSignatureSlotsPerPage) {
    return Fail(fmt::format("too many signatures requested: {} (at most {})", wanted,
                            kMaxSignaturePages * kSignatureSlotsPerPage));
  }

  try {
    QPDF& q = document.Qpdf();
    // Counted before anything is appended, so page_count + 1 is the number of the first new page.
    const auto page_count = static_cast<std::int64_t>(QPDFPageDocumentHelper(q).getAllPages().size());
    syntax::IncrementalUpdate update(document);

    const std::int64_t first = page_count + 1;
    std::int64_t total = 0;
    std::int64_t k = first;
    // Runs at least once, so a request for 0 signatures still gets a page. If a page had 6 slots,
    // 7 signatures would take two pages and total would end at 12. Only the first new page can
    // carry the QR field.
    do {
      Result<GeneratedPage> page =
          generateSignaturePage(ctx, *render, q, stored.DigitalArchiveOptions.AddQrCode && k == first,
                                stored.DigitalArchiveOptions.QrCodeUri, kA4Width, kA4Height);
      if (!page) return Fail(page.error());
      NV_TRY(AppendPage(update, page->Page));
      total += page->Slots;
      ++k;
    } while (total < wanted);

    stored.SignaturePageStart = first;
    // k has already moved past the last page: after 3 existing and 2 new pages, first is 4, k is 6
    // and the end is 5.
    stored.SignaturePageEnd = k - 1;
    stored.SignaturePageColumns = kSignaturePageColumns;
    // This is the capacity of the whole pages, which can be more than the number requested.
    stored.SignatureCountMax = total;

    // The document's own information dictionary, or the caller's new one made part of it.
    QPDFObjectHandle dict = info.Dict;
    // A dictionary that is already an object of this document is edited in place and only needs to
    // be marked; any other one becomes a new object named by the trailer.
    if (dict.isIndirect() && dict.getOwningQPDF() == &q) {
      NV_TRY(update.MarkChanged(dict));
    } else {
      if (!dict.isDictionary()) dict = QPDFObjectHandle::newDictionary();
      // An indirect dictionary is copied first, so the entries added below go to the copy and not
      // to the original.
      dict = q.makeIndirectObject(dict.isIndirect() ? dict.shallowCopy() : dict);
      q.getTrailer().replaceKey("/Info", dict);
      // The caller's info now points at the new object, and stays so even if a later step fails.
      info.Dict = dict;
      info.Owner = document;
    }
    // Must follow the assignments to stored above, as this writes those values into the
    // dictionary, and must precede the metadata sync, which repeats them.
    Result<crypt::ClaimEncryptionKeys> keys = writer::addNorvantaMetadata(dict, stored);
    if (!keys) return Fail(keys.error());
    // The information written stays repeated by an archival file's metadata.
    if (QPDFObjectHandle metadata = pdfa::SyncArchivalMetadata(q); metadata.isStream()) {
      NV_TRY(update.MarkChanged(metadata));
    }

    // Comes last, once all changed objects have been marked.
    Result<syntax::IncrementalUpdate::Appendix> out = update.WriteAppendix(ctx);
    if (!out) return Fail(out.error());
    return SignaturePagesResult{std::move(out->bytes), std::move(*keys), std::move(stored)};
  } catch (const std::exception& e) {
    return Fail(fmt::format("add signature pages: {}", e.what()));
  }
}

Result<SignatureContext> setupPdfSignatureContext(const Context& ctx, std::istream& document,
                                                  const model::SignatureOptions& signer, model::PdfMetadata& metadata) {
  // Cleared first, so the caller finds no stale values after a failure.
  metadata = {};
  Result<reader::OpenedPdf> opened = reader::ReadPdf(ctx, document);
  if (!opened) return Fail(opened.error());
  Result<model::PdfMetadata> read = reader::ExtractNorvantaMetadata(opened->Info);
  if (!read) return Fail(read.error());
  const model::DocumentOptions& stored = read->DocumentOptions;
  // The signer's own branding wins; the stored one is the fallback.
  const std::string& branding = signer.Branding.empty() ? stored.Branding : signer.Branding;
  // An empty stored locale has no table of its own: lookups fall back to English.
  Result<resources::RenderContext> render = resources::RenderContext::Make(stored.Locale, branding, signer.BrandConfig);
  if (!render) return Fail(render.error());
  // `stored`, and possibly `branding`, refer into *read, so the move has to wait until Make has
  // used them.
  metadata = std::move(*read);
  return SignatureContext{std::move(*opened), std::move(*render)};
}

}  // namespace norvanta::pdf::pages
