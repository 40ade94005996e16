#pragma once
// ECIES decryption on secp256k1. A message is laid out as
//   ephemeral public key (65 bytes: 0x04, X, Y) | AES-128-CTR counter block (16) |
//   encrypted text | HMAC-SHA-256 tag (32) over counter block and encrypted text.
// The shared secret Z is the x coordinate of d times the ephemeral point (32 bytes); the
// concatenation KDF over SHA-256 (counter 1, Z, no shared info) gives 32 bytes: the first 16
// are the AES key, SHA-256 of the last 16 is the MAC key.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::claims::decryptor {

extern const Err ErrInvalidMessage;              // "ecies: invalid message"
extern const Err ErrInvalidPublicKey;            // "ecies: invalid public key"
extern const Err ErrSharedKeyIsPointAtInfinity;  // "ecies: shared key is point at infinity"

// d: a valid secp256k1 secret scalar, 32 bytes big-endian. Every derived secret is wiped
// before returning.
Result<std::vector<std::uint8_t>> EciesDecrypt(std::span<const std::uint8_t, 32> d,
                                               std::span<const std::uint8_t> message);

}  // namespace norvanta::claims::decryptor
