/*
 * Computes card rectangles from a signer's position and maps displayed rectangles into page
 * coordinates. Each calculation has a form that takes a MediaBox and one that takes a page; the
 * page form looks up the box with PageMediaBox, passes on its failure and then calls the first.
 * Only the page form of GetRectangle checks its input and result for range.
 */
#include "pdf/geometry/signature_rectangle.hpp"

#include <cmath>
#include <exception>
#include <set>

#include <fmt/format.h>
#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::geometry {

// The corners may be written in either order, so the difference can be negative.
double MediaBox::Width() const { return std::fabs(urx - llx); }
double MediaBox::Height() const { return std::fabs(ury - lly); }

Result<MediaBox> PageMediaBox(QPDFObjectHandle page) try {
  // /MediaBox is inheritable: up /Parent through any number of ancestors, each once, so a loop
  // of parents ends.
  std::set<QPDFObjGen> seen;
  QPDFObjectHandle box;
  for (QPDFObjectHandle node = page; node.isDictionary(); node = node.getKey("/Parent")) {
    // Meeting a node again ends the walk with box still null, which then fails as a missing
    // MediaBox. Direct nodes have no object number to remember.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) break;
    box = node.getKey("/MediaBox");
    // The nearest MediaBox wins, even an invalid one: a malformed box on the page isn't replaced
    // by its parent's.
    if (!box.isNull()) break;
  }
  if (!box.isArray() || box.getArrayNItems() != 4) return Fail("page has no valid MediaBox");
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QPDFObjectHandle item = box.getArrayItem(i);
    if (!item.isNumber()) return Fail("page has no valid MediaBox");
    v[i] = item.getNumericValue();
    if (!std::isfinite(v[i])) return Fail("page has no valid MediaBox");
  }
  return MediaBox{v[0], v[1], v[2], v[3]};
} catch (const std::exception& e) {
  return Fail(fmt::format("read MediaBox: {}", e.what()));
}

// For a relative position of 0.1, 0.1 with height 0.05 and ratio 2 on a 600 by 800 box at the
// origin, an upright card starts at 60, 80, is 40 high and 80 wide, giving [60, 80, 140, 120].
Rectangle GetRectangle(const model::SignaturePosition& position, double angle, double ratio, const MediaBox& box) {
  const double w = box.Width();
  const double h = box.Height();
  const bool relative = position.Positioning == model::kPositioningRelative;
  double x = position.Llx, y = position.Lly, height = position.Height;
  // fmod keeps the sign of the angle, but -180 still gives a zero that compares equal to 0. Any
  // angle that isn't a multiple of 180 takes the quarter-turn branch.
  if (std::fmod(angle, 180.0) == 0) {
    if (relative) x *= w, y *= h, height *= h;
    return {x + box.llx, y + box.lly, x + box.llx + height * ratio, y + box.lly + height};
  }
  // A quarter turn: the page is shown turned, so its displayed width is its height.
  if (relative) x *= h, y *= w, height *= w;
  return {x + box.llx, y + box.lly, x + box.llx + height, y + box.lly + height * ratio};
}

Result<Rectangle> GetRectangle(const model::SignaturePosition& position, double angle, double ratio,
                               QPDFObjectHandle page) {
  // A position that is no finite number would be written into the page as no number.
  if (!std::isfinite(position.Llx) || !std::isfinite(position.Lly) || !std::isfinite(position.Height)) {
    return Fail("signature position: the position and height must be finite numbers");
  }
  Result<MediaBox> box = PageMediaBox(page);
  if (!box) return Fail(box.error());
  Rectangle rect = GetRectangle(position, angle, ratio, *box);
  for (double v : rect) {
    // Written as a negated "<=" so that NaN is refused too. The ratio isn't checked beforehand, so
    // a NaN or infinite one is caught here.
    if (!(std::fabs(v) <= kMaxCoordinate)) {
      return Fail(
          fmt::format("signature position out of range: the card must lie within ±{} points of the page's "
                      "origin",
                      kMaxCoordinate));
    }
  }
  return rect;
}

Result<Rectangle> TranslateToBottomLeft(std::span<const double> rectangle, long long rotation, const MediaBox& box) {
  if (rectangle.size() < 4) {
    return Fail(fmt::format("a rectangle needs four numbers, got {}", rectangle.size()));
  }
  const double x1 = rectangle[0], y1 = rectangle[1], x2 = rectangle[2], y2 = rectangle[3];
  const double w = x2 - x1, h = y2 - y1;
  // With a half turn on a 600 by 800 box, [50, 60, 150, 100] has w 100 and h 40 and becomes [450,
  // 700, 550, 740]. Only the listed values match: 450 isn't reduced to 90.
  switch (rotation) {
    case 90:
    case -270:
      return Rectangle{box.urx - w - y1, x1, box.urx - y1, x1 + h};
    case 180:
    case -180:
      return Rectangle{box.urx - w - x1, box.ury - h - y1, box.urx - x1, box.ury - y1};
    case 270:
    case -90:
      return Rectangle{y1, box.ury - h - x1, y1 + w, box.ury - x1};
    default:
      return Rectangle{x1, y1, x2, y2};
  }
}

Result<Rectangle> TranslateToBottomLeft(std::span<const double> rectangle, long long rotation, QPDFObjectHandle page) {
  Result<MediaBox> box = PageMediaBox(page);
  if (!box) return Fail(box.error());
  return TranslateToBottomLeft(rectangle, rotation, *box);
}

}  // namespace norvanta::pdf::geometry
