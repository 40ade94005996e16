#pragma once
// Protection of a document key by a password: "xor-b58" (the key XOR a random pad that travels as
// Base58) and "xor-argon" (the key XOR an Argon2id key derived from a chosen password).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/encoding/bytes.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::crypt {

// How a document key is protected: "" (given in plain), "xor-b58" or "xor-argon".
using PasswordEncryptionAlgorithm = std::string;
inline constexpr std::string_view kPasswordEncryptionNone = "";
inline constexpr std::string_view kPasswordEncryptionXORBase58 = "xor-b58";
inline constexpr std::string_view kPasswordEncryptionXORArgon = "xor-argon";

// Argon2id settings of "xor-argon", used in both directions.
inline constexpr std::uint32_t kArgonTimeCost = 1;
inline constexpr std::uint32_t kArgonMemoryKiB = 6144;
inline constexpr std::uint32_t kArgonLanes = 4;
inline constexpr std::size_t kArgonKeySize = 32;
inline constexpr std::size_t kArgonSaltSize = 16;

// The Base58 form of a 32-byte pad is at most 44 characters. Longer "xor-b58" passwords are
// refused before decoding, whose time grows with the square of the text's length.
inline constexpr std::size_t kXORBase58MaxPasswordLength = 44;

// Hex key texts: their decoding errors read "hex: ...".
inline constexpr encoding::HexOptions kKeyHex{.error_prefix = "hex"};

// The hex protected key XOR the pad that the Base58 password decodes to, as lower-case hex. The
// result is as long as the decoded pad (bytes beyond the protected key are 0); a password that
// is not Base58 gives the empty text, so a wrong password only shows when the key is used. A
// password longer than XORBase58MaxPasswordLength fails.
Result<std::string> XORBase58(std::string_view protected_key_hex, std::string_view password);

// "salt:encryptedKey": a fresh 16-byte salt in URL-alphabet Base64, ":", and the key XOR the
// Argon2id key of password and salt in hex. Keys longer than 32 bytes are refused.
Result<std::string> EncryptXORArgon2(std::span<const std::uint8_t> key, std::string_view password);

// The key protected by EncryptXORArgon2. A wrong password is not detected: it gives other bytes.
Result<encoding::Bytes> DecryptXORArgon2(std::string_view protected_key, std::string_view password);

}  // namespace norvanta::pdf::crypt
