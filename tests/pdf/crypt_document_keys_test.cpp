/*
 * Checks freshly generated keys by the relations they must satisfy, as their values differ on each
 * run. A claim key pair is compared with the public point that OpenSSL derives from the same
 * private key, and an archive key with its XORed form and password. The last test fixes how short
 * hex numbers are padded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "pdf/crypt/document_keys.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/hex.hpp"

using namespace norvanta;
using namespace norvanta::pdf::crypt;
using namespace norvanta::encoding;

namespace {

// True for an empty string as well, so the lengths have to be checked separately.
bool IsLowerHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The uncompressed public point of a secp256k1 private key, computed with OpenSSL.
std::string OpenSSLPublicKey(const std::string& private_hex) {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_secp256k1), EC_GROUP_free);
  BIGNUM* scalar = nullptr;
  // Given a null pointer, BN_hex2bn allocates the number itself; the unique_ptr on the next line
  // then takes over freeing it.
  BN_hex2bn(&scalar, private_hex.c_str());
  std::unique_ptr<BIGNUM, decltype(&BN_free)> owned(scalar, BN_free);
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(EC_POINT_new(group.get()), EC_POINT_free);
  // With only the first scalar given, this multiplies the curve's generator by it, which is how a
  // public key follows from a private one.
  EC_POINT_mul(group.get(), point.get(), scalar, nullptr, nullptr, nullptr);
  std::array<std::uint8_t, 65> out{};
  std::size_t n =
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr);
  // 65 bytes are the 0x04 marker and two 32-byte coordinates. Any other length gives an empty
  // string, which cannot equal a 130-digit key.
  return n == 65 ? HexEncode(out) : "";
}

TEST(ClaimEncryptionKeys, AreAFreshMatchingSecp256k1Pair) {
  auto a = GenerateClaimEncryptionKeys();
  auto b = GenerateClaimEncryptionKeys();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->PrivateKey.size(), 64u);
  EXPECT_EQ(a->PublicKey.size(), 130u);
  EXPECT_TRUE(IsLowerHex(a->PrivateKey) && IsLowerHex(a->PublicKey));
  EXPECT_EQ(a->PublicKey.substr(0, 2), "04");
  EXPECT_EQ(a->PublicKey, OpenSSLPublicKey(a->PrivateKey));
  EXPECT_NE(a->PrivateKey, b->PrivateKey);
}

TEST(DigitalArchiveEncryptionKeys, DependOnTheAlgorithm) {
  auto plain = GenerateDigitalArchiveEncryptionKeys("");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->EncryptionKey.size(), 32u);
  EXPECT_EQ(plain->EncryptionKeyHex(), HexEncode(plain->EncryptionKey));
  EXPECT_EQ(plain->EncryptionKeyHex().size(), 64u);
  EXPECT_TRUE(plain->Password.empty());
  EXPECT_TRUE(plain->XORKey.empty());

  auto b58 = GenerateDigitalArchiveEncryptionKeys("xor-b58");
  ASSERT_TRUE(b58);
  Bytes pad = Base58Decode(b58->Password);
  // Has to stop the test on failure, because the loop below indexes 32 bytes of the pad.
  ASSERT_EQ(pad.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    // For example, key byte 0x5a and pad byte 0x0f give the stored byte 0x55, and 0x55 ^ 0x0f is
    // 0x5a again.
    EXPECT_EQ(b58->XORKey[i], b58->EncryptionKey[i] ^ pad[i]);
  }

  // Names are matched exactly, including case. "xor-argon" is refused for generating keys too.
  for (const char* algorithm : {"xor-argon", "XOR-B58", "other"}) {
    auto r = GenerateDigitalArchiveEncryptionKeys(algorithm);
    ASSERT_FALSE(r) << algorithm;
    EXPECT_EQ(r.error().Text(), "password encryption algorithm not supported");
  }
}

TEST(HexEncodeToSize, PadsButNeverCuts) {
  Bytes b31(31, 0xab);
  // 31 bytes make 62 digits, so two zeros go in front.
  std::string padded = HexEncodeToSize(b31, 64);
  EXPECT_EQ(padded.size(), 64u);
  EXPECT_EQ(padded.substr(0, 4), "00ab");
  // Empty input stays empty and does not become 64 zeros.
  EXPECT_EQ(HexEncodeToSize({}, 64), "");
  EXPECT_EQ(HexEncodeToSize(Bytes{0x01, 0x02}, 2), "0102");
  // The size counts digits, not bytes, so an odd width is possible.
  EXPECT_EQ(HexEncodeToSize(Bytes{0x0f}, 3), "00f");
}

}  // namespace
