// Decrypting claims: an input that starts with "{" is an encrypted claim document opened with
// a fixed claim key; any other input is an ECIES message decrypted with that key's scalar.
#include <array>

#include "claims/claim/claim.hpp"
#include "claims/decryptor/claim_decryptor.hpp"
#include "claims/decryptor/ecies.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr char kKeyHex[] = "1111111111111111111111111111111111111111111111111111111111111111";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  if (size > 0 && data[0] == '{') {
    auto claim = claims::claim::Claim::Parse(fuzz::Text(data, size));
    if (!claim) return 0;
    const std::string key = kKeyHex;
    claims::decryptor::defaultClaimDecryptor decryptor;
    (void)decryptor.Decrypt(Context(), *claim, {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
    return 0;
  }
  std::array<std::uint8_t, 32> scalar;
  scalar.fill(0x11);
  (void)claims::decryptor::EciesDecrypt(scalar, {data, size});
  return 0;
}
