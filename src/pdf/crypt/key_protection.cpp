/*
 * Protects a document key with a password by XOR against a pad. In the xor-b58 scheme the password
 * itself, decoded from Base58, is the pad; in the Argon2 scheme the pad is derived from the
 * password and a random salt, and EncryptXORArgon2 writes the salt next to the sealed key so that
 * DecryptXORArgon2 can derive the same pad. XOR carries no check value, so a wrong pad yields
 * other bytes rather than an error here.
 */
#include "pdf/crypt/key_protection.hpp"

#include <argon2.h>
#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/base64.hpp"

namespace norvanta::pdf::crypt {

using encoding::Bytes;

namespace {

// The 32-byte Argon2id key of password and salt.
Result<Bytes> DeriveArgonKey(std::string_view password, std::span<const std::uint8_t> salt) {
  Bytes key(kArgonKeySize);
  // The protected text records the salt but not these costs, so changing one of them makes keys
  // protected earlier unreadable.
  int rc = argon2id_hash_raw(kArgonTimeCost, kArgonMemoryKiB, kArgonLanes, password.data(), password.size(),
                             salt.data(), salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    return Fail(fmt::format("argon2id: {}", argon2_error_message(rc)));
  }
  return key;
}

}  // namespace

Result<std::string> XORBase58(std::string_view protected_key_hex, std::string_view password) {
  if (password.size() > kXORBase58MaxPasswordLength) {
    return Fail(fmt::format("xor-b58 password too long: {} characters, at most {}", password.size(),
                            kXORBase58MaxPasswordLength));
  }
  auto protected_key = NV_TRY(encoding::HexDecode(protected_key_hex, kKeyHex));
  crypto::WipeOnExit wipe_protected(protected_key);
  Bytes pad = encoding::Base58Decode(password);
  crypto::WipeOnExit wipe_pad(pad);
  // The result takes the pad's length: pad bytes past the protected key's end leave 0, and
  // protected bytes past the pad's end are ignored.
  Bytes key(pad.size(), 0);
  crypto::WipeOnExit wipe_key(key);
  for (std::size_t i = 0; i < key.size() && i < protected_key.size(); ++i) {
    key[i] = (protected_key)[i] ^ pad[i];
  }
  return encoding::HexEncode(key);
}

Result<std::string> EncryptXORArgon2(std::span<const std::uint8_t> key, std::string_view password) {
  Bytes salt(kArgonSaltSize);
  if (auto drawn = crypto::RandomBytes(std::span<std::uint8_t>(salt)); !drawn) {
    return Fail(Err::Wrap("failed to generate salt", drawn.error()));
  }
  // The pad has kArgonKeySize bytes, so for a longer key the XOR below would read past its end. A
  // shorter key uses the pad's first bytes.
  if (key.size() > kArgonKeySize) {
    return Fail(
        fmt::format("key length ({} bytes) exceeds maximum supported length ({} bytes)", key.size(), kArgonKeySize));
  }
  auto derived = NV_TRY(DeriveArgonKey(password, salt));
  crypto::WipeOnExit wipe_derived(derived);
  Bytes sealed(key.begin(), key.end());
  crypto::WipeOnExit wipe_sealed(sealed);
  for (std::size_t i = 0; i < sealed.size(); ++i) sealed[i] ^= (derived)[i];
  // Neither alphabet contains a colon, so the first one found on reading splits the text.
  return encoding::Base64Encode(salt, encoding::kURLEncoding) + ":" + encoding::HexEncode(sealed);
}

Result<Bytes> DecryptXORArgon2(std::string_view protected_key, std::string_view password) {
  std::size_t colon = protected_key.find(':');
  if (colon == std::string_view::npos) {
    return Fail("invalid encrypted data format: expected 'salt:encryptedKey'");
  }
  auto salt = encoding::Base64Decode(protected_key.substr(0, colon), encoding::kURLEncoding);
  if (!salt) return Fail(Err::Wrap("failed to decode salt", salt.error()));
  if (salt->size() != kArgonSaltSize) {
    return Fail(fmt::format("invalid salt length: expected {} bytes, got {} bytes", kArgonSaltSize, salt->size()));
  }
  auto derived = NV_TRY(DeriveArgonKey(password, *salt));
  crypto::WipeOnExit wipe_derived(derived);
  auto sealed = encoding::HexDecode(protected_key.substr(colon + 1), kKeyHex);
  if (!sealed) return Fail(Err::Wrap("failed to decode encrypted key", sealed.error()));
  if (sealed->size() > kArgonKeySize) {
    crypto::Wipe(*sealed);
    return Fail(fmt::format("encrypted key length ({} bytes) exceeds maximum supported length ({} bytes)",
                            sealed->size(), kArgonKeySize));
  }
  for (std::size_t i = 0; i < sealed->size(); ++i) (*sealed)[i] ^= (derived)[i];
  // *sealed is an lvalue, so without the move the key would be copied and the original freed
  // unwiped.
  return std::move(*sealed);
}

}  // namespace norvanta::pdf::crypt
