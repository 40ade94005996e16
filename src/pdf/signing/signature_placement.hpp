#pragma once
// Where a new signature goes and what its widget shows: the page, the signature's number and
// its rectangle, chosen by the document's signature placement, and the signer's card drawn to
// fill that rectangle.
#include <cstdint>
#include <span>

#include "pdf/geometry/signature_rectangle.hpp"
#include "pdf/model/document_options.hpp"
#include "pdf/model/signature_options.hpp"
#include "pdf/model/signature_position.hpp"
#include "pdf/raster/image.hpp"
#include "pdf/resources/render_context.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

class QPDF;
class QPDFObjectHandle;

namespace norvanta::pdf::signing {

// Where a new signature goes, without its card: the page, the signature's number, its rectangle,
// and the card that fills it, by its width in points (0: an invisible signature, without a card)
// and the angle it is turned by.
struct SignatureSpot {
  std::int64_t Page = 0;       // 1-based, a page of the document
  std::int64_t Number = 0;     // the new signature's number
  geometry::Rectangle Rect{};  // normalised: llx < urx, lly < ury; all zero for an invisible one
  double CardWidth = 0;        // in points
  double CardAngle = 0;        // in degrees
};

struct SignaturePlacementChoice {
  std::int64_t Page = 0;       // 1-based
  std::int64_t Number = 0;     // the new signature's number
  geometry::Rectangle Rect{};  // normalised: llx < urx, lly < ury; all zero for an invisible one
  raster::Image Card;          // empty for an invisible signature
};

// The rectangle with its corners ordered (llx <= urx, lly <= ury). Fails with fewer than four
// numbers.
Result<geometry::Rectangle> NormalizeRectangle(std::span<const double> rectangle);

// "manual": the position's page and rectangle with the card turned by the position's or the
// page's rotation; "placeholder": the stored placeholder's page and rectangle; anything else:
// the next slot of the signature pages. Fails when that place is not in the document, or a
// position is no finite number or lies out of range. Nothing is drawn.
Result<SignatureSpot> ChooseSignatureSpot(const Context& ctx, QPDF& q, const model::DocumentOptions& document,
                                          const model::SignaturePosition& position);

// ChooseSignatureSpot with the signer's card drawn for it, at 200 pixels per inch.
Result<SignaturePlacementChoice> ChooseSignaturePlacement(const Context& ctx, QPDF& q,
                                                          const resources::RenderContext& render,
                                                          const model::DocumentOptions& document,
                                                          const model::SignatureOptions& options,
                                                          const model::SignaturePosition& position);

// A form XObject of `width` × `height` points showing the card stretched over it: an RGB image
// with the card's alpha as its soft mask (when the card is not wholly opaque), Flate-compressed.
Result<QPDFObjectHandle> CardAppearance(QPDF& q, const raster::Image& card, double width, double height);

}  // namespace norvanta::pdf::signing
