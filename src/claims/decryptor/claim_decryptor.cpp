/*
 * Opens an encrypted claim in stages: hex text becomes key bytes, those become a range-checked
 * secp256k1 scalar, and the scalar decrypts the base64 ECIES message held in the claim. The plain
 * text is then parsed as a claim of its own. Each stage returns at its first error, so decryption
 * is not reached with a key that failed its checks.
 */
#include "claims/decryptor/claim_decryptor.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <fmt/core.h>
#include <secp256k1.h>

#include "claims/decryptor/ecies.hpp"
#include "platform/crypto/secp256k1_context.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::claims::decryptor {
namespace {

// secp256k1's group order n, big-endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                                      0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// The private scalar and its public point, wiped when the key goes out of scope.
struct ECDSAKey {
  std::array<std::uint8_t, 32> d{};
  secp256k1_pubkey public_key{};
  ECDSAKey() = default;
  // A copy would be a second place holding the scalar. Deleting it also rules out moves, so
  // toECDSA fills an object that its caller owns.
  ECDSAKey(const ECDSAKey&) = delete;
  ECDSAKey& operator=(const ECDSAKey&) = delete;
  ~ECDSAKey() {
    crypto::Wipe(d);
    crypto::Wipe(&public_key, sizeof public_key);
  }
};

// Decodes the key's hex text into out; the bytes decoded before a fault are wiped.
Status decodeHexBytes(std::span<const std::uint8_t> text, std::vector<std::uint8_t>& out) {
  // Sized once before decoding, so the vector does not regrow and leave key bytes in a freed
  // buffer. 64 digits give 32 bytes.
  out.assign(text.size() / 2, 0);
  auto decoded = encoding::HexDecodeInto(text, out);
  if (decoded.error) {
    crypto::Wipe(out);
    return Fail(decoded.error);
  }
  return {};
}

// The length is checked before the copy, which would otherwise overrun the 32-byte array. A
// failure may leave bytes in key; its destructor wipes them.
Status toECDSA(std::span<const std::uint8_t> bytes, ECDSAKey& key) {
  if (bytes.size() != 32) return Fail(fmt::format("invalid length, need {} bits", 256));
  std::copy(bytes.begin(), bytes.end(), key.d.begin());
  // Both arrays are big-endian and equally long, so byte order is numeric order. The group order
  // itself is refused, one less is accepted.
  if (!std::lexicographical_compare(key.d.begin(), key.d.end(), kGroupOrder.begin(), kGroupOrder.end())) {
    return Fail("invalid private key, >=N");
  }
  if (std::all_of(key.d.begin(), key.d.end(), [](std::uint8_t b) { return b == 0; })) {
    return Fail("invalid private key, zero or negative");
  }
  if (secp256k1_ec_pubkey_create(crypto::Secp256k1Context(), &key.public_key, key.d.data()) != 1) {
    return Fail("invalid private key");
  }
  return {};
}

Result<claim::Claim> DecryptWithKey(const Context& ctx, const claim::Claim& encrypted, const ECDSAKey& key) {
  auto view = NV_TRY(claim::NewEncryptedClaimV1FromClaim(ctx, encrypted));
  auto ciphertext = NV_TRY(encoding::Base64Decode(view.EncryptedClaim, encoding::kStdEncoding));
  // A wrong key shows up here as a tag mismatch, before any text reaches the claim parser.
  auto plain = NV_TRY(EciesDecrypt(key.d, ciphertext));
  // The view borrows from plain, which stays alive until parsing is done.
  std::string_view text(reinterpret_cast<const char*>(plain.data()), plain.size());
  auto claim = claim::Claim::Parse(text);
  if (!claim) return Fail(claim.error());
  return claim;
}

}  // namespace

Result<claim::Claim> defaultClaimDecryptor::Decrypt(const Context& ctx, const claim::Claim& claim,
                                                    std::span<const std::uint8_t> key_text) const {
  std::vector<std::uint8_t> key_bytes;
  NV_TRY(decodeHexBytes(key_text, key_bytes));
  // If decoding failed, decodeHexBytes has already wiped the buffer; from here on the guard covers
  // each return.
  const crypto::WipeOnExit wipe_bytes(key_bytes);
  // Declared after the guard, so the scalar is wiped first and the key bytes last.
  ECDSAKey key;
  NV_TRY(toECDSA(key_bytes, key));
  return DecryptWithKey(ctx, claim, key);
}

}  // namespace norvanta::claims::decryptor
