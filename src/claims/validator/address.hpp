#pragma once
// Signer addresses: secp256k1 public-key recovery from 65-byte R || S || V signatures and the
// EIP-55 checksummed address of a key.
#include <cstdint>
#include <span>
#include <string>

#include "platform/context/context.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::validator {

// "0x" and the 40 hex digits of the last 20 bytes of Keccak-256(X || Y), each letter upper case
// when the matching nibble of Keccak-256 of the lower-case hex text is 8 or more.
std::string ChecksumAddress(std::span<const std::uint8_t, 64> xy);

// The checksummed address of the key that made signature over digest (used as it is, no prefix
// and no further hashing). The signature is R (32 bytes), S (32 bytes), V (recovery code 0 to 7;
// bit 2 is ignored, so 27 and 28 are refused). Errors start with "invalid signature", or are
// "invalid secp256k1 public key".
Result<std::string> RecoverAddress(const Context& ctx, const crypto::Digest256& digest,
                                   std::span<const std::uint8_t> signature);

}  // namespace norvanta::claims::validator
