/*
 * Draws fresh key material and turns it into the forms in which it is stored or handed out. Both
 * generators start from the platform's random source: a claim key pair leaves as fixed-width hex
 * through HexEncodeToSize, an archive key as raw bytes that EncryptionKeyHex renders. With xor-b58
 * the archive key is also split into two shares, neither of which gives the key without the other,
 * while EncryptionKey still carries the key itself.
 */
#include "pdf/crypt/document_keys.hpp"

#include <array>

#include <fmt/format.h>
#include <secp256k1.h>

#include "platform/crypto/random.hpp"
#include "platform/crypto/secp256k1_context.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::pdf::crypt {

std::string DigitalArchiveEncryptionKeys::EncryptionKeyHex() const { return encoding::HexEncode(EncryptionKey); }

Status CheckDocumentKeyHex(std::string_view hex) {
  auto key = NV_TRY(encoding::HexDecode(hex, kKeyHex));
  crypto::Wipe(key);
  if (key.size() != kDocumentKeySize) return Fail("key must be 32 bytes");
  return {};
}

std::string HexEncodeToSize(std::span<const std::uint8_t> data, std::size_t size) {
  if (data.empty()) return {};
  std::string hex = encoding::HexEncode(data);
  // The bytes 01 02 at size 6 give "0102" and become "000102".
  if (hex.size() < size) hex.insert(0, size - hex.size(), '0');
  return hex;
}

Result<ClaimEncryptionKeys> GenerateClaimEncryptionKeys() {
  const secp256k1_context* ctx = crypto::Secp256k1Context();
  if (ctx == nullptr) return Fail("secp256k1: cannot create context");
  std::array<std::uint8_t, 32> secret{};
  crypto::WipeOnExit wipe_secret(secret);
  // A random 32-byte value is a valid scalar unless it is 0 or not below the group order; the
  // chance of drawing such a value is about 2^-128.
  bool valid = false;
  // Sixteen draws bound the loop, so a random source stuck on an invalid value ends in an error
  // instead of spinning.
  for (int attempt = 0; attempt < 16 && !valid; ++attempt) {
    NV_TRY(crypto::RandomBytes(std::span<std::uint8_t>(secret)));
    valid = secp256k1_ec_seckey_verify(ctx, secret.data()) == 1;
  }
  if (!valid) return Fail("secp256k1: no valid private key drawn");
  secp256k1_pubkey pubkey;
  if (secp256k1_ec_pubkey_create(ctx, &pubkey, secret.data()) != 1) {
    return Fail("secp256k1: cannot derive public key");
  }
  std::array<std::uint8_t, 65> point{};
  // Goes in as the room available and comes back as the bytes written, which must be 65 for the
  // hex to reach 130 characters.
  std::size_t point_size = point.size();
  if (secp256k1_ec_pubkey_serialize(ctx, point.data(), &point_size, &pubkey, SECP256K1_EC_UNCOMPRESSED) != 1 ||
      point_size != point.size()) {
    return Fail("secp256k1: cannot serialise public key");
  }
  ClaimEncryptionKeys keys;
  keys.PrivateKey = HexEncodeToSize(secret, 64);
  keys.PublicKey = HexEncodeToSize(point, 130);
  return keys;
}

Result<DigitalArchiveEncryptionKeys> GenerateDigitalArchiveEncryptionKeys(std::string_view algorithm) {
  DigitalArchiveEncryptionKeys keys;
  auto key = NV_TRY(crypto::RandomBytes(kDocumentKeySize));
  keys.EncryptionKey = std::move(key);
  if (algorithm == kPasswordEncryptionNone) return keys;
  if (algorithm != kPasswordEncryptionXORBase58) {
    crypto::Wipe(keys.EncryptionKey);
    return Fail("password encryption algorithm not supported");
  }
  auto pad = crypto::RandomBytes(kDocumentKeySize);
  // NV_TRY would return without wiping the document key drawn above, hence the explicit test.
  if (!pad) {
    crypto::Wipe(keys.EncryptionKey);
    return Fail(pad.error());
  }
  crypto::WipeOnExit wipe_pad(*pad);
  keys.XORKey.resize(keys.EncryptionKey.size());
  std::size_t covered = 0;
  for (; covered < keys.XORKey.size() && covered < pad->size(); ++covered) {
    // XOR undoes itself: key byte 0xa5 and pad byte 0x0f store 0xaa, and 0xaa XOR 0x0f gives 0xa5
    // back.
    keys.XORKey[covered] = keys.EncryptionKey[covered] ^ (*pad)[covered];
  }
  if (covered != kDocumentKeySize) {
    crypto::Wipe(keys.EncryptionKey);
    crypto::Wipe(keys.XORKey);
    return Fail(fmt::format("xored key has different length: {}. Expected {}", covered, kDocumentKeySize));
  }
  keys.Password = encoding::Base58Encode(*pad);
  return keys;
}

}  // namespace norvanta::pdf::crypt
