// The service's verification answer for a file: its claims are hashed as the look-up caches
// them, and its events read as the timestamps are built from them.
#include "claims/timestamp/file_verification.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  auto record = claims::timestamp::api::DecodeFileVerification(fuzz::Text(data, size));
  if (!record) return 0;
  for (auto& claim : record->Claims) (void)claim.Hash(Context());
  for (const auto& event : record->Events) {
    if (event.Issuer) (void)claims::timestamp::api::IdentityFromIssuer(*event.Issuer);
  }
  return 0;
}
