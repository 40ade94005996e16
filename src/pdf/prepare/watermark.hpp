#pragma once
// Watermark templates: a PDF of at least two pages whose page 1 frames portrait pages and page 2
// landscape pages. Template images marked as QR placeholders receive the archive QR code, the
// template's text placeholders are replaced, and the document's page is drawn scaled into the
// frame. The document's pages are changed in place, so everything else the document holds
// (outlines, named destinations, attachments, structure, page labels) stays.

#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/syntax/document.hpp"
#include "pdf/writer/processed_document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

class QPDF;

namespace norvanta::pdf::prepare {

// One text replacement in the watermark template.
struct Replacement {
  std::string Placeholder;
  std::string Replacement;
};

// Where the frame is drawn: the first page only, the last page only, or (any other value)
// every page.
inline constexpr std::string_view kWatermarkModeFirstPage = "first_page";
inline constexpr std::string_view kWatermarkModeLastPage = "last_page";

// "no digital archive QR-Codes added": a template page without a QR placeholder while a code
// was asked for.
extern const Err NoDigitalArchiveQrCodesAdded;

// Puts the QR code of `link` into every QR placeholder image that the page draws, under the
// placeholder's resource name, at the placeholder's width in pixels and on its background
// colour. An empty link changes nothing.
Status addDigitalArchiveQrCode(QPDFObjectHandle page, std::string_view link);

// One frame page of the template, ready to be drawn into a document.
struct TemplatePage {
  QPDFObjectHandle Page;  // the page of the template document
  QPDFObjectHandle Form;  // its form XObject, copied into the document on first use
};

// Draws `page` (a page of `q`) into the portrait frame (taller than wide) or else the landscape
// one, in place: the page becomes the frame's size scaled to the page's width, its content and
// annotations are moved into the frame.
Status drawWatermark(QPDF& q, QPDFObjectHandle page, TemplatePage& portrait, TemplatePage& landscape);

// Frames the document's pages as the mode says, in place. The returned template document must
// outlive the writing of `document` (its stream data is copied only then); it holds the
// template's bytes with its object model, so that nothing of it can outlive them.
Result<syntax::Document> addWatermark(const Context& ctx, syntax::Document& document, std::istream& watermark,
                                      std::vector<Replacement> replacements, std::string_view link, bool add_qr,
                                      std::string_view mode);

// AddMetadata with the first page framed by the template (and the archive QR code in the
// template's QR placeholders when `add_qr_code`).
Result<writer::ProcessedDocument> AddMetadataAndWatermark(const Context& ctx, std::istream& document,
                                                          std::istream& watermark,
                                                          const std::vector<Replacement>& replacements,
                                                          std::string_view archive_link, bool add_qr_code,
                                                          std::string_view document_key);

}  // namespace norvanta::pdf::prepare
