// Decrypting an archive copy: the key in each protected form, then the header and the
// authenticated data. The input is "algorithm\nkey\npassword\ndata". Encrypting the data under
// a fixed key and decrypting it again must give it back.
#include <sstream>

#include "fuzz_support.hpp"
#include "pdf/crypt/archive_cipher.hpp"

namespace {

constexpr char kHexKey[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 4);
  const std::string_view algorithm = fields[0], key = fields[1], password = fields[2];
  const std::string payload(fields[3]);
  {
    std::istringstream in(payload);
    auto plain = pdf::crypt::DecryptFile(Context(), in, key, password, algorithm);
    (void)plain;
  }
  (void)pdf::crypt::DecryptEncryptionKey(Context(), payload, key, password, algorithm);

  std::istringstream document(payload);
  auto sealed = pdf::crypt::EncryptFile(Context(), document, kHexKey);
  fuzz::Require(sealed && sealed->size() == payload.size() + pdf::crypt::kArchiveHeaderSize,
                "encrypting under a valid key");
  std::istringstream in(*sealed);
  auto opened = pdf::crypt::DecryptFile(Context(), in, kHexKey, "", "");
  fuzz::Require(opened && *opened == payload, "decrypting gives the document back");
  return 0;
}
