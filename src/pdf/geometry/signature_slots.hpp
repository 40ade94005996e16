#pragma once
// The system's signature fields and the slot grid of the appended signature pages: which
// number the next signature gets, and on which page and in which rectangle it goes.
//
// The system names its signature fields "zv_sig;v1;p<page>;s<number>" (the 1-based page and
// the signature's number, the first signature of a document being number 1). A field whose
// partial name begins with "zv_sig" is the system's; only names of exactly that form count.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf/geometry/signature_rectangle.hpp"
#include "pdf/model/document_options.hpp"
#include "platform/result/result.hpp"

class QPDF;
class QPDFObjectHandle;

namespace norvanta::pdf::geometry {

// "max signatures exceeded": every slot of the signature pages is taken.
extern const Err MaxSignaturesExceeded;
// "invalid signature page": the pages recorded in the options don't hold the next slot.
extern const Err InvalidSignaturePage;

// The prefix that marks a field as the system's.
inline constexpr std::string_view kSignatureFieldPrefix = "zv_sig";

struct SignatureFieldName {
  std::int64_t Page = 0;
  std::int64_t Number = 0;
  bool operator==(const SignatureFieldName&) const = default;
};

// The page and number of a name "zv_sig;v1;p<digits>;s<digits>" (nothing else before, between
// or after), read by a linear scan; none when the name has another form or a number does not
// fit 64 bits.
std::optional<SignatureFieldName> ParseSignatureFieldName(std::string_view name);

// Every field of the document's form, at every level of the field tree and in the form's
// order, whose partial name begins with "zv_sig". The walk ends at cycles and at a depth
// bound. None without a form.
std::vector<QPDFObjectHandle> GetNorvantaSignatureFields(QPDF& q);

// The page and number of the highest-numbered system signature field ((0, 0) when there is
// none); of two fields with the same number the first one wins.
SignatureFieldName GetCurrentSignaturePageNoAndCount(QPDF& q);

// The rectangle of slot `index` (from 1, row by row from the top; with two columns slot 1 is
// top left) on a page of `width` × `height` points, `top` points below the top edge and
// `margin` points in from the sides. Needs columns >= 1.
Rectangle CalculateSignaturePosition(std::int64_t columns, std::int64_t index, double top, double margin, double width,
                                     double height);

struct NextSignaturePosition {
  std::int64_t Page = 0;    // 1-based
  std::int64_t Number = 0;  // the new signature's number
  Rectangle Rect{};
};

// The next free slot of the signature pages described by the options (SignaturePageStart to
// SignaturePageEnd, SignaturePageColumns, SignatureCountMax), after the system signatures the
// document already holds. Values that a document from elsewhere may carry are checked: a
// grid without pages, columns or slots, page numbers outside the document, and a slot outside
// its page fail instead of drawing off the page.
Result<NextSignaturePosition> GetNextSignaturePosition(QPDF& q, double top, double margin,
                                                       const model::DocumentOptions& options);

}  // namespace norvanta::pdf::geometry
