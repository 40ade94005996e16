/*
 * Gathers a page's text, marks and user unit, then maps a text offset to a place on the page
 * through the marks.
 */
#include "pdf/placeholders/page_text_content.hpp"

#include <algorithm>
#include <exception>

namespace norvanta::pdf::placeholders {

Result<pageTextContent> extractPageTextContent(QPDFObjectHandle page) {
  pageTextContent content;
  try {
    QPDFObjectHandle unit = page.getKey("/UserUnit");
    if (unit.isNumber()) content.userUnit = unit.getNumericValue();
  } catch (const std::exception&) {
    // An unreadable /UserUnit does not fail the page, whereas a failed text extraction below does.
    content.userUnit = 1;
  }
  auto extracted = NV_TRY(text::ExtractPageText(page));
  content.text = std::move(extracted.text);
  content.marks = std::move(extracted.marks);
  return content;
}

const text::TextMark* FirstMarkFrom(const pageTextContent& content, size_t offset) {
  // Marks are in text order.
  auto it = std::lower_bound(content.marks.begin(), content.marks.end(), offset,
                             [](const text::TextMark& mark, size_t at) { return mark.offset < at; });
  return it == content.marks.end() ? nullptr : &*it;
}

std::optional<std::pair<double, double>> AnchorPoint(const pageTextContent& content, size_t offset) {
  const text::TextMark* mark = FirstMarkFrom(content, offset);
  if (mark == nullptr) return std::nullopt;
  return std::make_pair(mark->bbox.llx, mark->bbox.lly);
}

}  // namespace norvanta::pdf::placeholders
