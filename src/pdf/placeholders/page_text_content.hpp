#pragma once
// The extracted text of one page with its marks, and the page's user unit.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/text/page_text.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

struct pageTextContent {
  std::string text;
  std::vector<text::TextMark> marks;
  double userUnit = 1;  // the page's /UserUnit when present and a number, else 1
};

Result<pageTextContent> extractPageTextContent(QPDFObjectHandle page);

// The first mark whose offset is at or after `offset`; null when no mark is.
const text::TextMark* FirstMarkFrom(const pageTextContent& content, size_t offset);

// The lower-left corner of the first mark whose offset is at or after `offset`; none when no
// mark is.
std::optional<std::pair<double, double>> AnchorPoint(const pageTextContent& content, size_t offset);

}  // namespace norvanta::pdf::placeholders
