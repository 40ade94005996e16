#pragma once
// Signature pages: A4 pages appended to a document to hold the signature cards, ten slots
// each, in two columns. A page carries a footer band in the brand's colours with its logos, a
// title, a line pointing to the service's web site, and either the archive QR field (first
// added page only, when asked for) or a box telling readers how to verify the signatures.
//
// Texts, colours and images come from the render context (locale, brand theme, overrides),
// which each call makes or receives for itself: nothing here is process-wide but the way to
// external resources, which every render context takes as start-up installed it.
#include <istream>
#include <string>
#include <string_view>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/crypt/document_keys.hpp"
#include "pdf/model/document_options.hpp"
#include "pdf/model/pdf_metadata.hpp"
#include "pdf/model/signature_options.hpp"
#include "pdf/pages/page_builder.hpp"
#include "pdf/reader/pdf_reader.hpp"
#include "pdf/resources/external_resource.hpp"
#include "pdf/resources/render_context.hpp"
#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::pages {

// A4 in points (210 mm × 297 mm at 72 / 25.4 points per millimetre).
inline constexpr double kA4Width = 210 * 2.8346456692913384;
inline constexpr double kA4Height = 297 * 2.8346456692913384;
// Card slots on every signature page, and the columns they are recorded in.
inline constexpr int kSignatureSlotsPerPage = 10;
inline constexpr int kSignaturePageColumns = 2;
// The most signature pages one preparation adds (a bound on the requested signature count).
inline constexpr std::int64_t kMaxSignaturePages = 1000;

// Theme value that hides the powered-by logo when it is exactly "yes".
inline constexpr std::string_view kHidePoweredBy = "signaturePage.hidePoweredByNorvanta";

// The fonts and colours of one signature page.
struct StyleSet {
  PageFont Regular = PageFont::Regular;
  PageFont Bold = PageFont::Bold;
  PageColor Primary;    // color.brandPrimary600
  PageColor Muted;      // color.grey500
  PageColor Secondary;  // color.grey600
  PageColor Strong;     // color.grey900
};
StyleSet ReadStyleSet(const resources::RenderContext& render);

// The verification box: 230 × 80 points whose lower-right corner is (right, bottom), top-down.
Status addVerifySignaturesHint(const resources::RenderContext& render, PageBuilder& page, const StyleSet& style,
                               double right, double bottom);

struct GeneratedPage {
  QPDFObjectHandle Page;
  int Slots = kSignatureSlotsPerPage;
};

// One signature page as a new page object of `q` (not yet in its page tree); the QR field of
// `qr_link` when `add_qr_field`, else the verification box.
Result<GeneratedPage> generateSignaturePage(const Context& ctx, const resources::RenderContext& render, QPDF& q,
                                            bool add_qr_field, std::string_view qr_link, double width, double height);

struct SignaturePagesResult {
  std::string Update;               // the incremental update that follows the input's bytes
  crypt::ClaimEncryptionKeys Keys;  // the claim key pair written into the metadata
  model::DocumentOptions Options;   // the options as stored, with the signature-page grid
};

// Appends signature pages for options.SignatureCount signatures (at least one page, ten
// slots each; at most kMaxSignaturePages) in an incremental update (syntax::AppendUpdate puts
// it behind the input's bytes, in place once the document is gone). The pages are drawn in
// options.Locale and options.Branding without overrides. The grid (SignaturePageStart/End,
// SignaturePageColumns 2, SignatureCountMax) is recorded in the options, which are written with
// the system's metadata into `info` (the document's information dictionary, updated in place;
// made part of the document when it is new). The document keeps its interactive form.
Result<SignaturePagesResult> addSignaturePages(const Context& ctx, const syntax::Document& document,
                                               reader::DocumentInfo& info, const model::DocumentOptions& options);

struct SignatureContext {
  reader::OpenedPdf Pdf;
  resources::RenderContext Render;  // the document's locale, the signer's or document's brand
};

// Opens the document, reads the system's metadata into `metadata` and makes the render context
// a signature of `signer` is drawn with: the locale stored in the document (English when it is
// empty), the signer's brand when given, else the document's, with the signer's overrides. On
// failure `metadata` is left empty.
Result<SignatureContext> setupPdfSignatureContext(const Context& ctx, std::istream& document,
                                                  const model::SignatureOptions& signer, model::PdfMetadata& metadata);

}  // namespace norvanta::pdf::pages
