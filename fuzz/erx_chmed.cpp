// CHMED16A1 texts: decoding (Base64, bounded gunzip, JSON) and the link form of the text. The
// input's bytes gunzipped under a small bound must never give more than the bound; a
// prescription with a text "Id" built from the input must decode to that Id.
#include <nlohmann/json.hpp>

#include "erx_support.hpp"
#include "fuzz_support.hpp"
#include "operations/erx/chmed.hpp"
#include "platform/encoding/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using namespace norvanta::operations::erx;
  const std::string_view input = fuzz::Text(data, size);
  const Context ctx;
  if (auto chmed = loadCHMED16A1(ctx, input)) {
    fuzz::Require(chmed->text == input, "the decoded text is the input");
  }
  constexpr std::size_t kBound = 4096;
  if (auto plain = GunzipBounded(input, kBound)) {
    fuzz::Require(plain->size() <= kBound, "gunzip keeps to its bound");
  }
  const std::string link = LinkText(input);
  fuzz::Require(LinkText(link) == link, "the link text of a link text is itself");
  fuzz::Require(link.find_first_of("\r\n") == std::string::npos, "a link text is one line");
  fuzz::Require(TrimSpace(TrimSpace(input)) == TrimSpace(input), "trimming twice changes nothing more");

  // The input as a prescription Id (JSON needs valid UTF-8: other input is left out).
  nlohmann::json prescription;
  try {
    prescription = {{"Id", std::string(input)}, {"Patient", {{"FName", "A"}}}};
    const std::string json = prescription.dump();
    const std::string zipped = fuzz::Gzip(json);
    const std::string text(
        std::string(kCHMED16A1Prefix) +
        encoding::Base64Encode({reinterpret_cast<const std::uint8_t*>(zipped.data()), zipped.size()}));
    auto chmed = loadCHMED16A1(ctx, text);
    fuzz::Require(chmed && chmed->id && *chmed->id == input, "a built prescription decodes to its Id", text);
  } catch (const nlohmann::json::exception&) {
  }
  return 0;
}
