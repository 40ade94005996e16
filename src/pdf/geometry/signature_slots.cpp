/*
 * Finds where the next signature card goes by reading the highest-numbered system field and
 * continuing from it. Field names are the only stored state: the page and number parsed from them,
 * together with the document options, give the page, the slot on it and finally the rectangle.
 * GetNextSignaturePosition runs these steps in an order where each check protects the arithmetic
 * after it.
 */
#include "pdf/geometry/signature_slots.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/form/field.hpp"

namespace norvanta::pdf::geometry {

const Err MaxSignaturesExceeded = Err::New("max signatures exceeded");
const Err InvalidSignaturePage = Err::New("invalid signature page");

namespace {

// Cards of 100 / columns - 1.5 units: more columns than this leave them no width.
constexpr std::int64_t kMaxColumns = 66;

// Reads "<literal><digits>" at `pos`, moving past it; none when the literal is missing, there
// are no digits or the number does not fit 64 bits.
std::optional<std::int64_t> ReadTagged(std::string_view name, size_t& pos, std::string_view literal) {
  // pos moves only past text that matched, so it never exceeds the name's length, beyond which
  // substr would throw.
  if (name.substr(pos, literal.size()) != literal) return std::nullopt;
  pos += literal.size();
  const size_t start = pos;
  while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
  if (pos == start) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(name.data() + start, name.data() + pos, value);
  // The digits were already scanned, so what can fail here is a number too large for 64 bits.
  if (ec != std::errc() || end != name.data() + pos) return std::nullopt;
  return value;
}

// The displayed size of a page: its MediaBox, width and height swapped when it is turned a
// quarter.
Result<std::pair<double, double>> DisplayedSize(QPDFObjectHandle page) {
  Result<MediaBox> box = PageMediaBox(page);
  if (!box) return Fail(box.error());
  long long rotate = 0;
  if (QPDFObjectHandle r = page.getKey("/Rotate"); r.isInteger()) rotate = r.getIntValue();
  // The remainder of a negative number is negative in C++, so 360 is added: -90 becomes 270 and
  // counts as a quarter turn.
  const long long turn = ((rotate % 360) + 360) % 360;
  if (turn == 90 || turn == 270) return std::pair{box->Height(), box->Width()};
  return std::pair{box->Width(), box->Height()};
}

}  // namespace

// "zv_sig;v1;p3;s7" gives page 3, number 7. The final length check rejects trailing text such as
// "zv_sig;v1;p3;s7x".
std::optional<SignatureFieldName> ParseSignatureFieldName(std::string_view name) {
  size_t pos = 0;
  if (name.substr(0, kSignatureFieldPrefix.size()) != kSignatureFieldPrefix) return std::nullopt;
  pos = kSignatureFieldPrefix.size();
  std::optional<std::int64_t> page = ReadTagged(name, pos, ";v1;p");
  if (!page) return std::nullopt;
  std::optional<std::int64_t> number = ReadTagged(name, pos, ";s");
  if (!number || pos != name.size()) return std::nullopt;
  return SignatureFieldName{*page, *number};
}

// Fields collected before an exception are still returned.
std::vector<QPDFObjectHandle> GetNorvantaSignatureFields(QPDF& q) {
  std::vector<QPDFObjectHandle> out;
  try {
    std::optional<form::Form> form = form::Form::Of(q);
    if (!form) return out;
    for (const auto& field : form->AllFields()) {
      QPDFObjectHandle t = field->Dict().getKey("/T");
      if (!t.isString()) continue;
      if (t.getUTF8Value().starts_with(kSignatureFieldPrefix)) out.push_back(field->Dict());
    }
  } catch (const std::exception&) {
    // A form qpdf cannot walk holds no fields the system can count on.
  }
  return out;
}

SignatureFieldName GetCurrentSignaturePageNoAndCount(QPDF& q) {
  SignatureFieldName current;
  for (QPDFObjectHandle field : GetNorvantaSignatureFields(q)) {
    std::optional<SignatureFieldName> parsed = ParseSignatureFieldName(field.getKey("/T").getUTF8Value());
    // The strict comparison lets the first of two equal numbers win. A field numbered 0 never
    // replaces the starting (0, 0).
    if (parsed && parsed->Number > current.Number) current = *parsed;
  }
  return current;
}

// One unit is a hundredth of the width between the margins. On a 600 by 800 page with margin 50,
// top 60 and two columns, a unit is 5, a card 242.5 by 97 and a gap 15. Slot 4 is in column 1, row
// 1, so it starts at x = 50 + 257.5 = 307.5 and y = 800 - 60 - 112 - 97 = 531, and its right edge
// meets the margin at 550.
Rectangle CalculateSignaturePosition(std::int64_t columns, std::int64_t index, double top, double margin, double width,
                                     double height) {
  const double unit = (width - 2 * margin) / 100;
  const double cols = static_cast<double>(columns);
  const double cw = (100 - 1.5 * cols) / cols * unit;
  const double ch = cw / 2.5;
  const double gap = 3 * unit;
  const double column = cols - 1 - static_cast<double>(index % columns);
  // Rounding up before subtracting 1 keeps the last slot of a row in that row: with two columns,
  // slot 2 is in row 0 and slot 3 in row 1.
  const double row = std::ceil(static_cast<double>(index) / cols) - 1;
  const double x1 = margin + (cw + gap) * column;
  const double y1 = height - top - (gap + ch) * row - ch;
  return {x1, y1, x1 + cw, y1 + ch};
}

Result<NextSignaturePosition> GetNextSignaturePosition(QPDF& q, double top, double margin,
                                                       const model::DocumentOptions& options) try {
  const std::int64_t max = options.SignatureCountMax;
  const std::int64_t start = options.SignaturePageStart;
  const std::int64_t end = options.SignaturePageEnd;
  const std::int64_t columns = options.SignaturePageColumns;
  const SignatureFieldName current = GetCurrentSignaturePageNoAndCount(q);
  const std::int64_t count = current.Number;  // >= 0, below the largest 64-bit value

  if (count >= max) return Fail(MaxSignaturesExceeded);
  if (end < start) return Fail(InvalidSignaturePage);
  if (start < 1) return Fail(fmt::format("invalid signature page: the signature pages start at page {}", start));

  // start >= 1, so the span can't overflow.
  const std::int64_t per_page = max / (end - start + 1);
  // Division rounds down, so fewer signatures than pages gives 0, which must not reach the
  // remainder below. Without an earlier signature that remainder isn't taken, so the first
  // signature can still be placed.
  if (per_page < 1 && current.Page != 0) {
    return Fail(fmt::format("signature pages hold no slots: {} signatures over {} pages", max, end - start + 1));
  }

  std::int64_t page = start;
  if (current.Page != 0) {
    // With 8 signatures on pages 4 to 5, per_page is 4. After number 4 on page 4 that page is
    // full, so number 5 goes to page 5 at index 4 - 1 * 4 + 1 = 1.
    const bool full = count % per_page == 0;
    if (full && current.Page >= end) return Fail(InvalidSignaturePage);  // also keeps + 1 in range
    page = full ? current.Page + 1 : current.Page;
  }
  // The page may come from a field name, which need not agree with the options.
  if (page < start || page > end) return Fail(InvalidSignaturePage);

  const std::int64_t index = count - (page - start) * per_page + 1;
  // Catches a name whose number doesn't belong on its page.
  if (index < 1 || index > std::max<std::int64_t>(per_page, 1)) {
    return Fail(fmt::format("signature slot {} is outside the {} slots of signature page {}", index, per_page, page));
  }
  // Zero columns would also divide by zero in CalculateSignaturePosition.
  if (columns < 1 || columns > kMaxColumns) {
    return Fail(fmt::format("signature pages need 1 to {} columns, got {}", kMaxColumns, columns));
  }

  QPDFPageDocumentHelper pages(q);
  const std::vector<QPDFPageObjectHelper> all = pages.getAllPages();
  // Must precede the vector access, which doesn't check its index.
  if (page > static_cast<std::int64_t>(all.size())) {
    return Fail(fmt::format("signature page {} is beyond the document's {} pages", page, all.size()));
  }
  QPDFObjectHandle page_object = all[static_cast<size_t>(page - 1)].getObjectHandle();
  auto size = NV_TRY(DisplayedSize(page_object));
  return NextSignaturePosition{page, count + 1,
                               CalculateSignaturePosition(columns, index, top, margin, size.first, size.second)};
} catch (const std::exception& e) {
  return Fail(fmt::format("next signature position: {}", e.what()));
}

}  // namespace norvanta::pdf::geometry
