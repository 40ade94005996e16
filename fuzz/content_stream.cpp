// Content streams: whatever parses must be written so that it parses again to the same
// operations (operators, operands without loss, inline image data).
#include <qpdf/QUtil.hh>

#include "fuzz_support.hpp"
#include "pdf/syntax/content_stream.hpp"

namespace {

using norvanta::pdf::syntax::Operation;

// An operand described without loss: names and strings by their bytes, containers item by item.
std::string Describe(QPDFObjectHandle value) {
  switch (value.getTypeCode()) {
    case ::ot_name:
      return "name:" + QUtil::hex_encode(value.getName());
    case ::ot_string:
      return "string:" + QUtil::hex_encode(value.getStringValue());
    case ::ot_array: {
      std::string out = "[";
      for (QPDFObjectHandle item : value.aitems()) out += " " + Describe(item);
      return out + " ]";
    }
    case ::ot_dictionary: {
      std::string out = "<<";
      for (const auto& [key, item] : value.ditems()) {
        out += " " + QUtil::hex_encode(key) + "=" + Describe(item);
      }
      return out + " >>";
    }
    default:
      return value.unparseResolved();
  }
}

std::string Describe(const std::vector<Operation>& ops) {
  std::string out;
  for (const Operation& op : ops) {
    for (QPDFObjectHandle operand : op.operands) out += Describe(operand) + " ";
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
  fuzz::Require(again.has_value(), "written content parses",
                again ? written : again.error().Text() + "\n" + written);
  const std::string first = Describe(*ops);
  const std::string second = Describe(*again);
  fuzz::Require(first == second, "written content parses to the same operations",
                "written: " + written + "\nfirst:\n" + first + "second:\n" + second);
  return 0;
}
