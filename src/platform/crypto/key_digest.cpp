/*
 * Turns a key into a short tag for logs by hashing its decoded bytes.
 */
#include "platform/crypto/key_digest.hpp"

#include <array>
#include <utility>

#include <openssl/sha.h>

#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::crypto {

std::string KeyDigest(std::string_view key) {
  if (key.empty()) return {};
  auto decoded = encoding::HexDecode(key);
  // The order matters where a key fits several forms: "abcd" is valid hex and valid Base64, and
  // counts as the two bytes of its hex form.
  if (!decoded) decoded = encoding::Base64Decode(key, encoding::kURLEncoding);
  if (!decoded) decoded = encoding::Base64Decode(key, encoding::kStdEncoding);
  const encoding::Bytes bytes = decoded ? std::move(*decoded) : encoding::Bytes(key.begin(), key.end());
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return "digest_" + encoding::HexEncode(std::span<const std::uint8_t>(digest.data(), 4));
}

}  // namespace norvanta::crypto
