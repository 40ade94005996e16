/*
 * Recovers a signer's address from a digest and a 65-byte signature. RecoverAddress checks the
 * length and the recovery code, lets libsecp256k1 compute the public key, and hands its
 * coordinates to ChecksumAddress for hashing and casing. Success alone does not show who signed: a
 * well-formed signature generally yields some address, so callers must compare the result with the
 * one they expect.
 */
#include "claims/validator/address.hpp"

#include <array>

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include "platform/crypto/secp256k1_context.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::claims::validator {

std::string ChecksumAddress(std::span<const std::uint8_t, 64> xy) {
  crypto::Digest256 key_hash = crypto::Keccak256(std::span<const std::uint8_t>(xy.data(), xy.size()));
  // Skipping 12 of the 32 hash bytes leaves 20, which give 40 hex digits.
  std::string lower = encoding::HexEncode(std::span<const std::uint8_t>(key_hash.data() + 12, 20));
  crypto::Digest256 check = crypto::Keccak256(lower);
  std::string out = "0x";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = lower[i];
    // Even positions take the high nibble and odd ones the low. For i = 5 and check[2] = 0x3b the
    // nibble is 11, so a 'd' there becomes 'D'.
    std::uint8_t nibble = (i % 2 == 0) ? (check[i / 2] >> 4) : (check[i / 2] & 0x0f);
    if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
  }
  return out;
}

Result<std::string> RecoverAddress(const Context& ctx, const crypto::Digest256& digest,
                                   std::span<const std::uint8_t> signature) {
  if (signature.size() != 65) return Fail("invalid signature");
  const secp256k1_context* secp = crypto::Secp256k1Context();
  auto recovery_failure = [&](std::string text) {
    logs::Error(ctx, "EcRecover", {{"error", text}, {"unsigned_claim_hash", encoding::HexEncode(digest)}});
    return Fail(std::move(text));
  };
  std::uint8_t v = signature[64];
  if (v > 7) return recovery_failure("invalid signature: recovery code out of range");
  // Bit 0 chooses the odd Y, bit 1 the x coordinate r + n; bit 2 carries nothing here.
  int recid = v & 3;
  secp256k1_ecdsa_recoverable_signature sig;
  if (secp256k1_ecdsa_recoverable_signature_parse_compact(secp, &sig, signature.data(), recid) != 1) {
    return recovery_failure("invalid signature: R or S not below the group order");
  }
  secp256k1_pubkey pubkey;
  if (secp256k1_ecdsa_recover(secp, &pubkey, &sig, digest.data()) != 1) {
    return recovery_failure("invalid signature: no public key recovers from it");
  }
  std::array<std::uint8_t, 65> point{};
  std::size_t len = point.size();
  secp256k1_pubkey reparsed;
  // The uncompressed form is the tag 0x04 followed by X and Y, 32 bytes each; the tag is left out
  // of the address hash below.
  if (secp256k1_ec_pubkey_serialize(secp, point.data(), &len, &pubkey, SECP256K1_EC_UNCOMPRESSED) != 1 || len != 65 ||
      point[0] != 0x04 || secp256k1_ec_pubkey_parse(secp, &reparsed, point.data(), point.size()) != 1) {
    logs::Error(ctx, "Unmarshal pub key", {{"public_key", encoding::HexEncode(point)}});
    return Fail("invalid secp256k1 public key");
  }
  return ChecksumAddress(std::span<const std::uint8_t, 64>(point.data() + 1, 64));
}

}  // namespace norvanta::claims::validator
