#pragma once
// A signer's own signature position turned into a widget rectangle, and rectangles of a page
// as displayed (turned by its /Rotate) mapped into the page's own coordinates.
//
// Rectangles are [llx, lly, urx, ury] in points, origin at the lower left.
#include <array>
#include <span>

#include "pdf/model/signature_position.hpp"
#include "platform/result/result.hpp"

class QPDFObjectHandle;

namespace norvanta::pdf::geometry {

using Rectangle = std::array<double, 4>;

// A page's MediaBox as [llx, lly, urx, ury], as written (corners not reordered).
struct MediaBox {
  double llx = 0, lly = 0, urx = 0, ury = 0;
  double Width() const;   // |urx - llx|
  double Height() const;  // |ury - lly|
};

// The page's MediaBox, inherited from its ancestors when the page has none of its own. Fails
// when there is none or it is not four numbers.
Result<MediaBox> PageMediaBox(QPDFObjectHandle page);

// The rectangle the position asks for on a page with this MediaBox. `angle` is the card's turn
// in degrees: upright or upside down (a multiple of 180) the card is `ratio` times as wide as
// high; turned a quarter, its width runs along the page's y axis. "relative" positions are
// fractions of the page as displayed; any other positioning is in points. The result is
// shifted by the box's lower-left corner.
Rectangle GetRectangle(const model::SignaturePosition& position, double angle, double ratio, const MediaBox& box);
// The same on a page, whose MediaBox may be inherited. A position or height that is no finite
// number, or a card any corner of which lies beyond ±kMaxCoordinate points, is refused.
Result<Rectangle> GetRectangle(const model::SignaturePosition& position, double angle, double ratio,
                               QPDFObjectHandle page);

// The largest coordinate a card may have, in points: PDF readers' limit on coordinates, far
// beyond any page (at most 14,400 points wide), and small enough that a card keeps its size.
inline constexpr double kMaxCoordinate = 32767;

// Maps a rectangle of the page as displayed with `rotation` (degrees: 90/-270, 180/-180,
// 270/-90; anything else leaves it as it is) into the page's own coordinates, using the
// box's upper corner. Fails when the rectangle has fewer than four numbers.
Result<Rectangle> TranslateToBottomLeft(std::span<const double> rectangle, long long rotation, const MediaBox& box);
Result<Rectangle> TranslateToBottomLeft(std::span<const double> rectangle, long long rotation, QPDFObjectHandle page);

}  // namespace norvanta::pdf::geometry
