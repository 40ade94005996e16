#include "pdf/placeholders/page_text_content.hpp"

#include <exception>

namespace norvanta::pdf::placeholders {

Result<pageTextContent> extractPageTextContent(QPDFObjectHandle page) {
  pageTextContent content;
  try {
    QPDFObjectHandle unit = page.getKey("/UserUnit");
    if (unit.isNumber()) content.userUnit = unit.getNumericValue();
  } catch (const std::exception&) {
    content.userUnit = 1;
  }
  auto extracted = text::ExtractPageText(page);
  if (!extracted) return Fail(extracted.error());
  content.text = std::move(extracted->text);
  content.marks = std::move(extracted->marks);
  return content;
}

std::optional<std::pair<double, double>> AnchorPoint(const pageTextContent& content, size_t offset) {
  for (const text::TextMark& mark : content.marks) {
    if (mark.offset >= offset) return std::make_pair(mark.bbox.llx, mark.bbox.lly);
  }
  return std::nullopt;
}

}  // namespace norvanta::pdf::placeholders
