/*
 * Copies a page's annotations into a block, taking each rectangle through the page's turn, the
 * scale to the block's size and the shift. The block's Width and Height must be set before the
 * call, because the scale is computed from them. Links are rebuilt from their action and
 * destination, and other annotations are copied entry by entry. Copies are appended as the loop
 * goes, so after a failure the block keeps those already added.
 */
#include "pdf/placeholders/annotation_copy.hpp"

#include <cmath>
#include <exception>
#include <numbers>

#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/placeholders/page_objects.hpp"

namespace norvanta::pdf::placeholders {

// Kept as a named value so that the page copy can tell this failure, which skips one link, from
// those that end the copying.
const Err LinkWithoutUri = Err::New("URI is nil");

namespace {

// An action needs its /S name to say what it does; a missing /A is null and fails the first test.
bool ReadableAction(QPDFObjectHandle action) { return action.isDictionary() && action.getKey("/S").isName(); }

// Rotates the point counterclockwise in place: (1, 0) turned by 90 about the origin becomes (0,
// 1). The differences are taken first because x is overwritten before y is computed.
void Turn(double& x, double& y, double degrees, double cx, double cy) {
  const double r = degrees * std::numbers::pi / 180.0;
  const double dx = x - cx, dy = y - cy;
  const double c = std::cos(r), s = std::sin(r);
  x = cx + dx * c - dy * s;
  y = cy + dx * s + dy * c;
}

QPDFObjectHandle RectArray(const std::vector<double>& v) {
  QPDFObjectHandle out = QPDFObjectHandle::newArray();
  // Four decimals at most, with trailing zeros trimmed.
  for (double d : v) out.appendItem(QPDFObjectHandle::newReal(d, 4, true));
  return out;
}

// A shallow copy of an annotation for another page: every entry but the page link /P.
QPDFObjectHandle CopyEntries(QPDFObjectHandle annot) {
  QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
  for (const auto& [key, value] : annot.ditems()) {
    // /P names the source page, which would be wrong on the page that receives the copy.
    if (key != "/P") copy.replaceKey(key, value);
  }
  return copy;
}

}  // namespace

Result<QPDFObjectHandle> copyLinkAnnotation(QPDFObjectHandle link) {
  if (!link.isInitialized() || !link.isDictionary()) return Fail("link is nil");
  QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
  copy.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
  copy.replaceKey("/Subtype", QPDFObjectHandle::newName("/Link"));
  QPDFObjectHandle action = link.getKey("/A");
  if (ReadableAction(action)) {
    // The copy gets its own action dictionary, while values nested in it may still be shared.
    copy.replaceKey("/A", action.shallowCopy());
  } else if (link.hasKey("/A")) {
    // Here /A exists but has no /S name, so a URI action is built from its /URI if there is one.
    if (!action.isDictionary()) return Fail("link.A is not a PdfObjectDictionary");
    QPDFObjectHandle uri = action.getKey("/URI");
    if (uri.isNull()) return Fail(LinkWithoutUri);
    QPDFObjectHandle uri_action = QPDFObjectHandle::newDictionary();
    uri_action.replaceKey("/S", QPDFObjectHandle::newName("/URI"));
    // A URI that is not a string is kept in its PDF notation: the integer 12 becomes the string
    // "12".
    uri_action.replaceKey("/URI", QPDFObjectHandle::newString(uri.isString() ? uri.getStringValue() : uri.unparse()));
    copy.replaceKey("/A", uri_action);
  }
  QPDFObjectHandle dest = link.getKey("/Dest");
  if (dest.isArray()) {
    copy.replaceKey("/Dest", QPDFObjectHandle::newArray(dest.getArrayAsVector()));
  } else if (dest.isName()) {
    copy.replaceKey("/Dest", QPDFObjectHandle::newName(dest.getName()));
  }
  return copy;
}

Status cloneAnnotationsFromPage(QPDFObjectHandle page, Block& block, double x, double y) {
  try {
    auto annotations = NV_TRY(PageAnnotations(page));
    QPDFPageObjectHelper helper(page);
    // The helper also finds values inherited from the page tree; false means a shared value is not
    // copied for this page, as it is merely read.
    QPDFObjectHandle box = helper.getAttribute("/MediaBox", false);
    if (!box.isRectangle()) return Fail("page has no valid MediaBox");
    QPDFObjectHandle::Rectangle media = box.getArrayAsRectangle();
    const double w = std::abs(media.urx - media.llx);
    const double h = std::abs(media.ury - media.lly);
    // Both are divisors below.
    if (w == 0 || h == 0) return Fail("page has an empty MediaBox");
    const double sx = block.Width / w;
    const double sy = block.Height / h;
    QPDFObjectHandle rotate = helper.getAttribute("/Rotate", false);
    // Full turns drop out: 450 counts as 90.
    const long long rotation = rotate.isInteger() ? rotate.getIntValue() % 360 : 0;
    // /Rotate 90 gives a counterclockwise turn of 270.
    const double turn = rotation != 0 ? 360.0 - static_cast<double>(rotation) : 0;

    for (QPDFObjectHandle annot : annotations) {
      if (!annot.isDictionary()) continue;
      QPDFObjectHandle rect = annot.getKey("/Rect");
      // One annotation without a /Rect array doesn't cost the ones after it.
      if (!rect.isArray()) continue;
      // An array that is not four numbers ends the copying, unlike an absent one.
      if (!rect.isRectangle()) return Fail("invalid annotation rectangle");
      QPDFObjectHandle::Rectangle r = rect.getArrayAsRectangle();
      double llx = r.llx, lly = r.lly, urx = r.urx, ury = r.ury;
      if (turn != 0) {
        // Two opposite corners are enough. After a turn they may no longer be lower left and upper
        // right, which a PDF rectangle allows.
        Turn(llx, lly, turn, w / 2, h / 2);
        Turn(urx, ury, turn, w / 2, h / 2);
      }
      // On an unturned page 612 wide, with a block 306 wide and x = 20, llx 100 becomes 100 * 0.5
      // + 20 = 70.
      const std::vector<double> moved = {llx * sx + x, lly * sy + y, urx * sx + x, ury * sy + y};
      QPDFObjectHandle copy;
      if (annot.getKey("/Subtype").isNameAndEquals("/Link")) {
        auto link = copyLinkAnnotation(annot);
        if (!link) {
          if (errors::Is(link.error(), LinkWithoutUri)) continue;
          return Fail(link.error());
        }
        copy = *link;
        QPDFObjectHandle border = QPDFObjectHandle::newDictionary();
        // Width 0 has to be stated, since a link without a border entry is drawn with a border of
        // width 1.
        border.replaceKey("/W", QPDFObjectHandle::newInteger(0));
        copy.replaceKey("/BS", border);
      } else {
        copy = CopyEntries(annot);
      }
      // For annotations other than links this replaces the copied source rectangle; the source
      // annotation keeps its own.
      copy.replaceKey("/Rect", RectArray(moved));
      block.Annotations.push_back(copy);
    }
    return {};
  } catch (const std::exception& e) {
    // Exceptions from qpdf, as on damaged objects, leave as a failed Status.
    return Fail(std::string("clone annotations: ") + e.what());
  }
}

}  // namespace norvanta::pdf::placeholders
