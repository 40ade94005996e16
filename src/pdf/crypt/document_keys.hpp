#pragma once
// New key material: document keys of archive copies and secp256k1 key pairs for encrypted claims.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pdf/crypt/key_protection.hpp"
#include "platform/encoding/bytes.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::crypt {

// Size of a document key in bytes.
inline constexpr std::size_t kDocumentKeySize = 32;

// A secp256k1 key pair for encrypted claims.
struct ClaimEncryptionKeys {
  std::string PublicKey;   // uncompressed point (04, X, Y): 130 lower-case hex characters
  std::string PrivateKey;  // scalar, big-endian: 64 lower-case hex characters
};

// A new document key, and for "xor-b58" its protected form and the pad that opens it.
struct DigitalArchiveEncryptionKeys {
  encoding::Bytes EncryptionKey;  // 32 bytes
  std::string Password;           // "xor-b58": the pad in Base58; empty otherwise
  encoding::Bytes XORKey;         // "xor-b58": EncryptionKey XOR pad; empty otherwise

  // The document key as 64 lower-case hex characters.
  std::string EncryptionKeyHex() const;
};

// Lower-case hex, left-padded with "0" to `size` characters when shorter (never cut); empty
// bytes give the empty text.
std::string HexEncodeToSize(std::span<const std::uint8_t> data, std::size_t size);

Result<ClaimEncryptionKeys> GenerateClaimEncryptionKeys();

// Whether `hex` is a document key: 64 hexadecimal characters of either case. Fails with the hex
// decoder's reason ("hex: odd length hex string", "hex: invalid byte: ...") or "key must be 32
// bytes", as the archive cipher would when it first uses the key.
Status CheckDocumentKeyHex(std::string_view hex);

// A fresh document key; with "xor-b58" also its protected form and pad. Other algorithms
// ("xor-argon" included: that protection is applied afterwards) are refused.
Result<DigitalArchiveEncryptionKeys> GenerateDigitalArchiveEncryptionKeys(std::string_view algorithm);

}  // namespace norvanta::pdf::crypt
