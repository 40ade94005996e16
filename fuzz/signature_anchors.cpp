// Signature anchors as users pass them: one JSON text per input line. Anchors that read are
// written in their JSON form and read back to the same anchors.
#include "pdf/placeholders/signature_anchors.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  std::vector<std::string> texts;
  for (std::string_view rest = fuzz::Text(data, size);;) {
    const std::size_t at = rest.find('\n');
    texts.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  auto anchors = pdf::placeholders::ParseSignatureAnchors(texts);
  if (!anchors) return 0;
  fuzz::Require(anchors->size() == texts.size(), "every text gives one anchor");
  std::vector<std::string> written;
  for (const auto& anchor : *anchors) written.push_back(pdf::model::ToJson(anchor).dump());
  auto again = pdf::placeholders::ParseSignatureAnchors(written);
  fuzz::Require(again.has_value(), "written anchors read", again ? "" : again.error().Text());
  fuzz::Require(*again == *anchors, "written anchors read back to the same anchors", written.front());
  return 0;
}
