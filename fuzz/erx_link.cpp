// Signed-prescription links. The input is "signer\ntime\nId\nsignature bytes\nlink": the link is
// read as given; a link written from the other fields (with a prescription of that Id) must read
// back to them.
#include <charconv>
#include <nlohmann/json.hpp>

#include "erx_support.hpp"
#include "fuzz_support.hpp"
#include "operations/erx/chmed.hpp"
#include "operations/erx/signed_link.hpp"
#include "operations/erx/verification.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  using namespace norvanta::operations::erx;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 5);
  const Context ctx;
  if (auto parts = parseSignedERxParts(ctx, fields[4])) {
    fuzz::Require(parts->ContentHash.size() == 66, "a content hash is 32 bytes in hex");
  }

  std::int64_t time = 0;
  (void)std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), time);
  std::string zipped;
  try {
    zipped = fuzz::Gzip(nlohmann::json{{"Id", std::string(fields[2])}}.dump());
  } catch (const nlohmann::json::exception&) {
    return 0;  // an Id that is no UTF-8
  }
  // Base64 wrapped at 76 characters, as CHMED16A1 texts often come.
  std::string text(kCHMED16A1Prefix);
  const std::string b64 = encoding::Base64Encode({reinterpret_cast<const std::uint8_t*>(zipped.data()), zipped.size()});
  for (std::size_t at = 0; at < b64.size(); at += 76) text += b64.substr(at, 76) + "\r\n";
  const std::string signature =
      encoding::HexEncode({reinterpret_cast<const std::uint8_t*>(fields[3].data()), fields[3].size()});
  const std::string link = generateSignedERx("https://erx.example.com", text, signature, fields[0], time);
  auto parts = parseSignedERxParts(ctx, link);
  fuzz::Require(parts.has_value(), "a written link reads", parts ? link : link + "\n" + parts.error().Text());
  fuzz::Require(parts->PrescriptionID == fields[2], "the link gives the prescription's Id", link);
  fuzz::Require(parts->Signer == fields[0], "the link gives the signer", link + "\n" + parts->Signer);
  fuzz::Require(parts->Timestamp == std::to_string(time), "the link gives the time", link);
  fuzz::Require(parts->Signature == fields[3], "the link gives the signature", link);
  fuzz::Require(parts->ContentHash == ContentHash(text), "the link gives the text's content hash", link);
  return 0;
}
