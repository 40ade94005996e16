// Unwrapping document keys: "xor-b58" and "xor-argon" with any protected key and password. The
// input is "protected key\npassword\nkey to wrap". An input whose first byte is odd also wraps
// its third field (when it fits) and checks that unwrapping gives it back.
#include <algorithm>

#include "fuzz_support.hpp"
#include "pdf/crypt/key_protection.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  if (auto hex = pdf::crypt::XORBase58(fields[0], fields[1])) {
    fuzz::Require(hex->size() % 2 == 0, "xor-b58 gives whole bytes in hex", *hex);
  }
  (void)pdf::crypt::DecryptXORArgon2(fields[0], fields[1]);

  if (size == 0 || (data[0] & 1) == 0 || fields[2].size() > pdf::crypt::kArgonKeySize) return 0;
  const std::span<const std::uint8_t> key(reinterpret_cast<const std::uint8_t*>(fields[2].data()), fields[2].size());
  auto wrapped = pdf::crypt::EncryptXORArgon2(key, fields[1]);
  fuzz::Require(wrapped.has_value(), "wrapping a key that fits");
  auto unwrapped = pdf::crypt::DecryptXORArgon2(*wrapped, fields[1]);
  fuzz::Require(unwrapped && std::equal(unwrapped->begin(), unwrapped->end(), key.begin(), key.end()),
                "unwrapping gives the key back", *wrapped);
  return 0;
}
