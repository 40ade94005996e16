// Content streams: whatever parses must be written so that it parses again to the same
// operations (operators, operands described without loss as the tests describe them, inline
// image data).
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
  const std::string written = pdf::syntax::WriteContent(*ops);
  auto again = pdf::syntax::ParseContent(written);
  fuzz::Require(again.has_value(), "written content parses", again ? written : again.error().Text() + "\n" + written);
  const std::string first = Describe(*ops);
  const std::string second = Describe(*again);
  fuzz::Require(first == second, "written content parses to the same operations",
                "written: " + written + "\nfirst:\n" + first + "second:\n" + second);
  return 0;
}
