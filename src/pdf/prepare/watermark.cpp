/*
 * Frames document pages with a template: the old page and a template page each become a form
 * XObject, and the page's new content draws the scaled page over the frame. addWatermark finishes
 * the template first (QR codes, then texts) and then passes each chosen page to drawWatermark,
 * which picks the frame by orientation. The frame's form is made at its first use and kept in
 * TemplatePage, so later changes to the template page would not show.
 */
#include "pdf/prepare/watermark.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFMatrix.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/pages/image_xobject.hpp"
#include "pdf/placeholders/annotation_copy.hpp"
#include "pdf/placeholders/page_objects.hpp"
#include "pdf/prepare/image_xobject.hpp"
#include "pdf/raster/qr_code.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/syntax/document.hpp"
#include "pdf/text/search_replace.hpp"

namespace norvanta::pdf::prepare {

const Err NoDigitalArchiveQrCodesAdded = Err::New("no digital archive QR-Codes added");

namespace {

// The scale of the document's page inside a portrait and a landscape frame.
constexpr double kPortraitScale = 0.9;
constexpr double kLandscapeScale = 0.86;

// A form XObject drawing the page, with its data read now: qpdf would otherwise read the page's
// content only when the file is written, after the page has been changed.
QPDFObjectHandle PageForm(QPDFObjectHandle page) {
  // With true, the page's /Rotate and /UserUnit go into the form's /Matrix; drawWatermark relies
  // on this when it removes both keys from the page.
  QPDFObjectHandle form = QPDFPageObjectHelper(page).getFormXObjectForPage(true);
  std::shared_ptr<Buffer> data = form.getStreamData(qpdf_dl_generalized);
  // The data is already decoded, so /Filter and /DecodeParms become null; the old filter names
  // would make a reader decode plain bytes again.
  form.replaceStreamData(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
                         QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  return form;
}

// The size of what a form XObject draws: its /BBox through its /Matrix.
std::pair<double, double> DrawnSize(QPDFObjectHandle form) {
  // The matrix can swap the sides: a 595 by 842 box on a page with /Rotate 90 gives 842 by 595, so
  // orientation is judged on the page as seen.
  QPDFObjectHandle dict = form.getDict();
  QPDFObjectHandle::Rectangle box = dict.getKey("/BBox").getArrayAsRectangle();
  QPDFMatrix matrix;
  if (dict.getKey("/Matrix").isMatrix()) matrix = QPDFMatrix(dict.getKey("/Matrix").getArrayAsMatrix());
  QPDFObjectHandle::Rectangle drawn = matrix.transformRectangle(box);
  return {std::abs(drawn.urx - drawn.llx), std::abs(drawn.ury - drawn.lly)};
}

// PDF numbers have no exponent form, so text such as 1e-05 would break the content stream; fixed
// notation gives 0.0000.
std::string Number(double v) { return fmt::format("{:.4f}", v); }

// The content that draws `form` (named `name`) into `rect`, keeping its proportions.
std::string Place(QPDFObjectHandle form, const std::string& name, QPDFObjectHandle::Rectangle rect) {
  // Proportions hold because drawWatermark passes rectangles shaped like the form; it has also
  // refused empty sizes, which would divide by zero here. A form drawn at 0 0 595 842 into 29.75
  // 84.2 565.25 842 gives sx = 535.5 / 595 = 0.9, sy = 757.8 / 842 = 0.9 and the move 29.75 84.2.
  QPDFObjectHandle dict = form.getDict();
  QPDFObjectHandle::Rectangle box = dict.getKey("/BBox").getArrayAsRectangle();
  QPDFMatrix matrix;
  if (dict.getKey("/Matrix").isMatrix()) matrix = QPDFMatrix(dict.getKey("/Matrix").getArrayAsMatrix());
  QPDFObjectHandle::Rectangle drawn = matrix.transformRectangle(box);
  const double sx = (rect.urx - rect.llx) / (drawn.urx - drawn.llx);
  const double sy = (rect.ury - rect.lly) / (drawn.ury - drawn.lly);
  // Scale the drawn box to the rectangle, then move its lower-left corner onto the rectangle's.
  const double tx = rect.llx - drawn.llx * sx;
  const double ty = rect.lly - drawn.lly * sy;
  return fmt::format("q {} 0 0 {} {} {} cm {} Do Q\n", Number(sx), Number(sy), Number(tx), Number(ty), name);
}

// An annotation of the template as an object of the document: its page link and destinations
// inside the template are left behind.
QPDFObjectHandle ImportAnnotation(QPDF& q, QPDF& from, QPDFObjectHandle annot, QPDFObjectHandle page) {
  // copyForeignObject follows references, so these links go before the copy; otherwise they would
  // tie the annotation to objects of the template.
  annot.removeKey("/P");
  annot.removeKey("/Parent");
  annot.removeKey("/Popup");
  if (annot.getKey("/Dest").isArray()) annot.removeKey("/Dest");
  QPDFObjectHandle copied = q.copyForeignObject(from.makeIndirectObject(annot));
  copied.replaceKey("/P", page);
  return copied;
}

}  // namespace

// Only the resource entry is swapped: the content stream still draws the same name with the same
// matrix, so the code appears where the placeholder was. This has to happen before the page is
// turned into a form.
Status addDigitalArchiveQrCode(QPDFObjectHandle page, std::string_view link) {
  if (link.empty()) return {};
  auto images = NV_TRY(ExtractXImages(page));
  int replaced = 0;
  try {
    for (auto& [name, image] : images) {
      auto placeholder = NV_TRY(IsQrCodePlaceholderImage(image));
      if (!placeholder) continue;
      auto background = NV_TRY(ExtractBgColorFromPlaceholderImage(image));
      QPDFObjectHandle dict = image.getDict();
      auto code = NV_TRY(raster::MakeQrCode(link, dict.getKey("/Width").getIntValue(), raster::kQrDark, background));
      QPDF* owner = page.getOwningQPDF();
      if (owner == nullptr) return Fail("page belongs to no document");
      // The code keeps the placeholder's colour space when it is one codes are written in (a
      // palette placeholder gets RGB).
      QPDFObjectHandle color_space = dict.getKey("/ColorSpace");
      if (pages::ImageColorComponents(color_space) == 0) color_space = QPDFObjectHandle::newName("/DeviceRGB");
      auto xobject = NV_TRY(pages::MakeImageXObject(*owner, code, color_space));
      QPDFObjectHandle resources = page.getKey("/Resources");
      resources.getKey("/XObject").replaceKey("/" + name, xobject);
      ++replaced;
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // Counted per page: with a link given, a template with a placeholder on page 1 alone fails on
  // page 2, even for a document of portrait pages.
  if (replaced == 0) return Fail(NoDigitalArchiveQrCodesAdded);
  return {};
}

Status drawWatermark(QPDF& q, QPDFObjectHandle page, TemplatePage& portrait, TemplatePage& landscape) {
  try {
    QPDFObjectHandle document_form = PageForm(page);
    const auto [pw, ph] = DrawnSize(document_form);
    if (pw <= 0 || ph <= 0) return Fail("page has an empty size");
    const bool is_portrait = pw < ph;
    TemplatePage& frame = is_portrait ? portrait : landscape;
    QPDF* template_owner = frame.Page.getOwningQPDF();
    if (template_owner == nullptr) return Fail("template page belongs to no document");
    // One copy per orientation serves all pages framed with it, so the frame is stored once; an
    // orientation that does not occur is not copied.
    if (!frame.Form.isInitialized()) frame.Form = q.copyForeignObject(PageForm(frame.Page));
    const auto [tw, th_unscaled] = DrawnSize(frame.Form);
    if (tw <= 0 || th_unscaled <= 0) return Fail("template page has an empty size");

    // The frame spans the page's width, its bottom edge on the page's bottom edge.
    const double th = th_unscaled * pw / tw;
    // The height follows from the width alone: a 595 by 842 template on a page 1190 wide gives th
    // = 842 * 1190 / 595 = 1684.
    placeholders::Block frame_block{pw, th, {}};
    NV_TRY(placeholders::cloneAnnotationsFromPage(frame.Page, frame_block, 0, 0));

    // The page, scaled down, centred across and hanging from the top edge.
    const double scale = is_portrait ? kPortraitScale : kLandscapeScale;
    // A 595 by 842 page gives dw 535.5, dh 757.8, left 29.75 and bottom 84.2, which leaves the
    // strip below it to the frame.
    const double dw = pw * scale;
    const double dh = ph * scale;
    const double left = (pw - dw) / 2;
    const double bottom = ph - dh;
    QPDFObjectHandle::Rectangle media = QPDFPageObjectHelper(page).getMediaBox(false).getArrayAsRectangle();
    placeholders::Block page_block{
        std::abs(media.urx - media.llx) * scale, std::abs(media.ury - media.lly) * scale, {}};
    NV_TRY(placeholders::cloneAnnotationsFromPage(page, page_block, left, bottom));

    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/NvFrame", frame.Form);
    xobjects.replaceKey("/NvPage", document_form);
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    // Later content paints over earlier content, so the frame comes first; the other way round an
    // opaque frame would hide the page.
    const std::string content =
        Place(frame.Form, "/NvFrame", {0, 0, pw, th}) + Place(document_form, "/NvPage", {left, bottom, left + dw, ph});

    QPDFObjectHandle annots = QPDFObjectHandle::newArray();
    for (QPDFObjectHandle annot : frame_block.Annotations) {
      annots.appendItem(ImportAnnotation(q, *template_owner, annot, page));
    }
    for (QPDFObjectHandle annot : page_block.Annotations) {
      annot.replaceKey("/P", page);
      annots.appendItem(q.makeIndirectObject(annot));
    }

    // The form's matrix already holds rotation and user unit, so a kept /Rotate 90 would turn the
    // page a second time. The old boxes use the old coordinates and could cut the frame off.
    for (const char* key : {"/CropBox", "/TrimBox", "/BleedBox", "/ArtBox", "/Rotate", "/UserUnit"}) {
      page.removeKey(key);
    }
    page.replaceKey("/MediaBox", QPDFObjectHandle::newFromRectangle({0, 0, pw, ph}));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", q.newStream(content));
    page.replaceKey("/Annots", annots);
    return {};
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

// A template that cannot be opened, is too short or fails in its replacements leaves the document
// unchanged, as these steps come first. When framing a page fails, the pages before it stay
// framed.
Result<syntax::Document> addWatermark(const Context& ctx, syntax::Document& document, std::istream& watermark,
                                      std::vector<Replacement> replacements, std::string_view link, bool add_qr,
                                      std::string_view mode) {
  auto opened = NV_TRY(reader::CreatePdfReader(ctx, watermark));
  try {
    auto template_pages = NV_TRY(placeholders::AllPages(opened.Qpdf()));
    if (template_pages.size() < 2) return Fail("page 2 not found: the watermark template has fewer than two pages");
    TemplatePage portrait{(template_pages)[0], {}};
    TemplatePage landscape{(template_pages)[1], {}};
    if (add_qr) {
      NV_TRY(addDigitalArchiveQrCode(portrait.Page, link));
      NV_TRY(addDigitalArchiveQrCode(landscape.Page, link));
    }
    // A fixed order, so that overlapping placeholders always come out the same.
    std::stable_sort(replacements.begin(), replacements.end(), [](const Replacement& a, const Replacement& b) {
      return std::tie(a.Placeholder, a.Replacement) < std::tie(b.Placeholder, b.Replacement);
    });
    for (const Replacement& r : replacements) {
      NV_TRY(text::searchReplacePageText(ctx, portrait.Page, r.Placeholder, r.Replacement, std::nullopt));
      NV_TRY(text::searchReplacePageText(ctx, landscape.Page, r.Placeholder, r.Replacement, std::nullopt));
    }

    QPDF& q = document.Qpdf();
    auto pages = NV_TRY(placeholders::AllPages(q));
    const size_t count = pages.size();
    for (size_t i = 0; i < count; ++i) {
      // With 3 pages, first_page keeps i = 0 and last_page keeps i = 2; a single page is framed in
      // both modes. No pages means success with nothing drawn.
      if (mode == kWatermarkModeFirstPage && i != 0) continue;
      if (mode == kWatermarkModeLastPage && i + 1 != count) continue;
      NV_TRY(drawWatermark(q, (pages)[i], portrait, landscape));
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return opened;
}

Result<writer::ProcessedDocument> AddMetadataAndWatermark(const Context& ctx, std::istream& document,
                                                          std::istream& watermark,
                                                          const std::vector<Replacement>& replacements,
                                                          std::string_view archive_link, bool add_qr_code,
                                                          std::string_view document_key) {
  // The template (its bytes with its objects) lives until the document is written.
  std::optional<syntax::Document> template_pdf;
  return writer::AddMetadata(
      ctx, document, archive_link, document_key, [&](syntax::Document& opened, std::string_view stored_link) -> Status {
        auto framed =
            addWatermark(ctx, opened, watermark, replacements, stored_link, add_qr_code, kWatermarkModeFirstPage);
        if (!framed) return Fail(framed.error());
        // Moved out of the callback: as a local, the template would be destroyed on return, while
        // the frame's stream data is still to be read from it.
        template_pdf.emplace(std::move(*framed));
        return {};
      });
}

}  // namespace norvanta::pdf::prepare
