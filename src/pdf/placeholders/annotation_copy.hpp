#pragma once
// Carrying a page's annotations along when the page is drawn, moved and scaled, into a block of
// a composed page.
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

// A drawable block made from a page: its current size and the annotations that go with it.
struct Block {
  double Width = 0;
  double Height = 0;
  std::vector<QPDFObjectHandle> Annotations{};
};

// Appends to the block a copy of each of the page's annotations, its rectangle turned back by
// the page's /Rotate about the page's centre, scaled from the page's MediaBox to the block's
// size and moved by (x, y). Links are rebuilt by copyLinkAnnotation with an invisible border (a
// link without a readable action or URI is left out); other annotations keep their entries. An
// annotation without a /Rect array is passed over; the ones after it are still copied.
Status cloneAnnotationsFromPage(QPDFObjectHandle page, Block& block, double x, double y);

// A new link annotation with the link's action (or a URI action built from /A's "URI") and its
// /Dest when that is an array or a name; the caller sets rectangle and border. Errors: "link is
// nil", "link.A is not a PdfObjectDictionary", "URI is nil".
Result<QPDFObjectHandle> copyLinkAnnotation(QPDFObjectHandle link);

// The "URI is nil" failure of copyLinkAnnotation, compared with errors::Is.
extern const Err LinkWithoutUri;

}  // namespace norvanta::pdf::placeholders
