// Content streams: whatever parses must be written so that it parses again to the same
// operations (operators, operands described without loss as the tests describe them, inline
// image data).
#include <algorithm>

#include <qpdf/QUtil.hh>

#include "fuzz_support.hpp"
#include "pdf/syntax/content_stream.hpp"
#include "pdf_test_support.hpp"

namespace {

using norvanta::pdf::syntax::Operation;

std::string Describe(const std::vector<Operation>& ops) {
  std::string out;
  for (const Operation& op : ops) {
    for (QPDFObjectHandle operand : op.operands) {
      out += norvanta::pdf::test_support::DescribeValue(operand) + " ";
    }
    out += QUtil::hex_encode(op.op);
    if (op.op == "BI") out += " data:" + QUtil::hex_encode(op.inline_data);
    out += "\n";
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const std::string_view content = fuzz::Text(data, size);
  auto ops = pdf::syntax::ParseContent(content);
  if (!ops) return 0;
  for (const Operation& op : *ops) {
    fuzz::Require(op.offset <= content.size() && op.length <= content.size() - op.offset,
                  "operation ranges lie in the content");
  }
  auto written_or = pdf::syntax::WriteContent(*ops);
  // The writer may refuse content whose inline images can't be laid out so that they read back
  // the same; content without inline images is always written.
  if (!written_or) {
    const bool has_image = std::any_of(ops->begin(), ops->end(), [](const Operation& op) { return op.op == "BI"; });
    fuzz::Require(has_image, "content without inline images is written", written_or.error().Text());
    return 0;
  }
  const std::string& written = *written_or;
  auto again = pdf::syntax::ParseContent(written);
  fuzz::Require(again.has_value(), "written content parses", again ? written : again.error().Text() + "\n" + written);
  const std::string first = Describe(*ops);
  const std::string second = Describe(*again);
  fuzz::Require(first == second, "written content parses to the same operations",
                "written: " + written + "\nfirst:\n" + first + "second:\n" + second);
  return 0;
}
