/*
 * Places a new signature in a PDF and builds what its widget shows. ChooseSignaturePlacement first
 * asks ChooseSignatureSpot for a page, number, rectangle and card size, which come from the given
 * position, from a stored placeholder or from the next free slot, and then has the card drawn to
 * that size. CardAppearance is a separate step that wraps a finished card in a form XObject.
 * Failures travel back through Result, and choosing a spot draws nothing, so a bad position is
 * reported before any card is rendered.
 */
#include "pdf/signing/signature_placement.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/form/appearance.hpp"
#include "pdf/geometry/signature_slots.hpp"
#include "pdf/pages/image_xobject.hpp"
#include "pdf/raster/image_ops.hpp"
#include "pdf/raster/signature_card.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::signing {
namespace {

// Cards are drawn at 200 pixels per inch; page geometry is in points (72 per inch).
constexpr double kCardPixelsPerPoint = 200.0 / 72.0;
constexpr double kCardAspectRatio = 2.5;
// Signature page slots: offset from the top edge and margin at the sides, in points.
constexpr double kSlotTopOffset = 100;
constexpr double kSlotSideMargin = 40;

// Page numbers are 1-based: page 1 is index 0, and both 0 and one past the last page fail. The
// range check has to come before the subtraction and the cast to an unsigned index.
Result<QPDFObjectHandle> PageAt(QPDF& q, std::int64_t page_no) {
  std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(q).getAllPages();
  if (page_no < 1 || page_no > static_cast<std::int64_t>(pages.size())) {
    return Fail(fmt::format("page {} not found in document", page_no));
  }
  return pages[static_cast<size_t>(page_no - 1)].getObjectHandle();
}

// The lookup also finds a /Rotate inherited from a parent node of the page tree. A missing or null
// entry counts as 0, and the value is returned as stored, without reducing it to 0..359.
Result<long long> PageRotation(QPDFObjectHandle page) {
  QPDFObjectHandle rotate = QPDFPageObjectHelper(page).getAttribute("/Rotate", false);
  if (!rotate.isInitialized() || rotate.isNull()) return 0LL;
  if (!rotate.isInteger()) return Fail("page rotation is not an integer");
  return rotate.getIntValue();
}

Result<raster::Image> DrawCard(const Context& ctx, const resources::RenderContext& render,
                               const model::SignatureOptions& options, double width_points) {
  // Written as a negated comparison so that NaN is refused along with zero and negative widths. A
  // width of 144 points passes and becomes 400 pixels.
  if (!(width_points > 0)) return Fail("signature card size must be positive");
  return raster::GenerateSignatureCard(ctx, render, width_points * kCardPixelsPerPoint, options);
}

Result<SignatureSpot> ManualSpot(const Context& ctx, QPDF& q, const model::SignaturePosition& position) {
  auto page = NV_TRY(PageAt(q, position.PageNo));
  // Stays 0 when the position brings its own angle, so the translation below then ignores the
  // page's rotation.
  long long rotation = 0;
  double angle = 0;
  if (position.Rotate > 0) {
    angle = static_cast<double>(position.Rotate);
  } else {
    auto own = PageRotation(page);
    if (!own) {
      logs::Warn(ctx, "Failed to get page rotation, falling back to 0", {logs::String("error", own.error().Text())});
    } else {
      rotation = *own;
    }
    // The card is turned against the page: a page rotation of 90 gives an angle of -90.
    angle = -static_cast<double>(rotation);
  }
  std::int64_t number = geometry::GetCurrentSignaturePageNoAndCount(q).Number + 1;
  if (position.Height == 0) {
    // A position with no size (a seal placed only by its page) is an invisible signature: a
    // widget of zero size on that page, without a card.
    return SignatureSpot{position.PageNo, number, geometry::Rectangle{0, 0, 0, 0}, 0, 0};
  }
  auto requested = NV_TRY(geometry::GetRectangle(position, angle, kCardAspectRatio, page));
  auto upright = NV_TRY(NormalizeRectangle(requested));
  // The sign doesn't matter: fmod(-90, 180) is -90, so the card counts as turned, while 0, 180 and
  // -180 give zero.
  const bool quarter_turned = std::fmod(angle, 180.0) != 0;
  // The card is drawn unturned and rotated later, so for a turned card its width runs along the
  // rectangle's vertical side. With [100 200 150 325] that is 125 points when turned and 50
  // otherwise.
  const double card_width = quarter_turned ? (upright)[3] - (upright)[1] : (upright)[2] - (upright)[0];
  auto moved = NV_TRY(geometry::TranslateToBottomLeft(upright, rotation, page));
  // Ordered again because SignatureSpot promises sorted corners, whatever order the translation
  // returns them in.
  auto rect = NV_TRY(NormalizeRectangle(moved));
  return SignatureSpot{position.PageNo, number, rect, card_width, angle};
}

// The page and rectangle both come from the document's metadata; the position supplies only the
// name, and its PageNo is not used.
Result<SignatureSpot> PlaceholderSpot(const Context& ctx, QPDF& q, const model::DocumentOptions& document,
                                      const model::SignaturePosition& position) {
  if (position.Placeholder.empty()) return Fail("placeholder name required for SignaturePlacementPlaceholder");
  auto found = document.PlaceholderPositions.find(position.Placeholder);
  if (found == document.PlaceholderPositions.end()) {
    return Fail(fmt::format("signature placeholder '{}' not found in document metadata", position.Placeholder));
  }
  const model::PlaceholderInfo& info = found->second;
  auto rect = NV_TRY(NormalizeRectangle(info.Rectangle));
  logs::Info(ctx, "Using placeholder from metadata",
             {logs::String("name", position.Placeholder), logs::Int("page", info.PageNumber),
              logs::String("rect", fmt::format("[{} {} {} {}]", (rect)[0], (rect)[1], (rect)[2], (rect)[3]))});
  std::int64_t number = geometry::GetCurrentSignaturePageNoAndCount(q).Number + 1;
  return SignatureSpot{info.PageNumber, number, rect, (rect)[2] - (rect)[0], 0};
}

Result<SignatureSpot> SlotSpot(QPDF& q, const model::DocumentOptions& document) {
  auto next = NV_TRY(geometry::GetNextSignaturePosition(q, kSlotTopOffset, kSlotSideMargin, document));
  auto rect = NV_TRY(NormalizeRectangle(next.Rect));
  return SignatureSpot{next.Page, next.Number, rect, (rect)[2] - (rect)[0], 0};
}

}  // namespace

Result<geometry::Rectangle> NormalizeRectangle(std::span<const double> rectangle) {
  if (rectangle.size() < 4) return Fail("signature rectangle needs four numbers");
  // Takes the smaller and larger value of each axis separately: {300, 50, 100, 120} becomes {100,
  // 50, 300, 120}. Equal coordinates are let through, so the result can have zero width or height.
  return geometry::Rectangle{std::min(rectangle[0], rectangle[2]), std::min(rectangle[1], rectangle[3]),
                             std::max(rectangle[0], rectangle[2]), std::max(rectangle[1], rectangle[3])};
}

Result<SignatureSpot> ChooseSignatureSpot(const Context& ctx, QPDF& q, const model::DocumentOptions& document,
                                          const model::SignaturePosition& position) {
  Result<SignatureSpot> spot = Fail("no signature placement");
  if (document.SignaturePlacement == model::kSignaturePlacementManual) {
    spot = ManualSpot(ctx, q, position);
  } else if (document.SignaturePlacement == model::kSignaturePlacementPlaceholder) {
    spot = PlaceholderSpot(ctx, q, document, position);
  } else {
    spot = SlotSpot(q, document);
  }
  if (!spot) return spot;
  // The page itself is dropped; the call is here for its error. It matters most for a placeholder,
  // whose page number comes from metadata and has not been checked against the document yet.
  NV_TRY(PageAt(q, spot->Page));
  return spot;
}

Result<SignaturePlacementChoice> ChooseSignaturePlacement(const Context& ctx, QPDF& q,
                                                          const resources::RenderContext& render,
                                                          const model::DocumentOptions& document,
                                                          const model::SignatureOptions& options,
                                                          const model::SignaturePosition& position) {
  auto spot = NV_TRY(ChooseSignatureSpot(ctx, q, document, position));
  SignaturePlacementChoice choice{spot.Page, spot.Number, spot.Rect, raster::Image{}};
  // Only manual placement may go without a card. A zero width from a placeholder or slot goes on
  // to DrawCard and fails there.
  if (spot.CardWidth == 0 && document.SignaturePlacement == model::kSignaturePlacementManual) return choice;
  auto card = NV_TRY(DrawCard(ctx, render, options, spot.CardWidth));
  if (document.SignaturePlacement == model::kSignaturePlacementManual) {
    choice.Card = NV_TRY(raster::RotateImage(card, spot.CardAngle));
  } else {
    choice.Card = std::move(card);
  }
  if (document.SignaturePlacement == model::kSignaturePlacementPlaceholder) {
    logs::Info(ctx, "Creating new signature field at placeholder position",
               {logs::String("placeholderName", position.Placeholder), logs::Int("sigCount", spot.Number)});
  }
  return choice;
}

Result<QPDFObjectHandle> CardAppearance(QPDF& q, const raster::Image& card, double width, double height) {
  Result<QPDFObjectHandle> image = pages::MakeImageXObject(q, card, QPDFObjectHandle::newName("/DeviceRGB"));
  if (!image) return Fail(image.error());

  // An image is painted into the unit square, so the matrix scales it to the full size: 144 by
  // 57.6 points gives "144.0000 0 0 57.6000 0 0 cm". The q and Q pair keeps that scaling from
  // leaking out.
  QPDFObjectHandle xobject =
      form::NewFlateStream(q, fmt::format("q {:.4f} 0 0 {:.4f} 0 0 cm /Card Do Q", width, height));
  // The handle refers to the stream's own dictionary, so the keys set below change the stream
  // itself.
  QPDFObjectHandle dict = xobject.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                               QPDFObjectHandle::newReal(0.0, 4), QPDFObjectHandle::newReal(0.0, 4),
                               QPDFObjectHandle::newReal(width, 4), QPDFObjectHandle::newReal(height, 4)}));
  QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
  // This key must match the name that the content stream paints with Do.
  xobjects.replaceKey("/Card", *image);
  QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
  resources.replaceKey("/XObject", xobjects);
  dict.replaceKey("/Resources", resources);
  return xobject;
}

}  // namespace norvanta::pdf::signing
