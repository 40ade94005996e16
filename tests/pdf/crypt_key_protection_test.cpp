#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "pdf/crypt/document_keys.hpp"
#include "pdf/crypt/key_protection.hpp"
#include "platform/encoding/base58.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "support/cpu_time.hpp"

using namespace norvanta;
using namespace norvanta::pdf::crypt;
using namespace norvanta::encoding;

namespace {

Bytes Sequence(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

TEST(XORArgon2, RoundTripsAndAWrongPasswordGivesOtherBytes) {
  Bytes key = Sequence(32);
  auto sealed = EncryptXORArgon2(key, "correct horse");
  ASSERT_TRUE(sealed) << sealed.error().Text();
  ASSERT_EQ(sealed->size(), 89u);
  EXPECT_EQ((*sealed)[24], ':');
  EXPECT_EQ(sealed->substr(22, 2), "==");
  auto again = EncryptXORArgon2(key, "correct horse");
  ASSERT_TRUE(again);
  EXPECT_NE(sealed->substr(0, 24), again->substr(0, 24)) << "salt must be fresh";

  auto back = DecryptXORArgon2(*sealed, "correct horse");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, key);
  auto wrong = DecryptXORArgon2(*sealed, "battery staple");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->size(), 32u);
  EXPECT_NE(*wrong, key);

  // Shorter keys are protected with as many bytes of the derived key.
  auto short_key = EncryptXORArgon2(Sequence(5), "pw");
  ASSERT_TRUE(short_key);
  EXPECT_EQ(short_key->size(), 24u + 1 + 10);
  EXPECT_EQ(*DecryptXORArgon2(*short_key, "pw"), Sequence(5));
}

TEST(XORArgon2, MatchesAnIndependentArgon2id) {
  // Made with the argon2 reference tool:
  //   echo -n 'correct horse' | argon2 0123456789abcdef -id -t 1 -k 6144 -p 4 -l 32 -r
  // A protected key of zeros therefore opens to the derived key itself.
  const std::string salt = Base64Encode(AsBytes("0123456789abcdef"), kURLEncoding);
  ASSERT_EQ(salt, "MDEyMzQ1Njc4OWFiY2RlZg==");
  auto derived = DecryptXORArgon2(salt + ":" + std::string(64, '0'), "correct horse");
  ASSERT_TRUE(derived) << derived.error().Text();
  EXPECT_EQ(HexEncode(*derived), "a2bf371952266fc871d8ac67bea59c4d18ba46b65cd57d6a2e4a3701fbddc954");
}

TEST(XORArgon2, RejectsMalformedProtectedKeys) {
  const std::string salt = "MDEyMzQ1Njc4OWFiY2RlZg==";
  const std::string salt15 = Base64Encode(Sequence(15), kURLEncoding);
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"no separator", "invalid encrypted data format: expected 'salt:encryptedKey'"},
      {salt + ":00:11", "failed to decode encrypted key: hex: invalid byte: U+003A ':'"},
      {salt15 + ":00", "invalid salt length: expected 16 bytes, got 15 bytes"},
      {"MDEy*zQ1:00", "failed to decode salt: illegal base64 data at input byte 4"},
      {salt + ":" + std::string(66, '0'),
       "encrypted key length (33 bytes) exceeds maximum supported length (32 bytes)"},
  };
  for (const auto& c : cases) {
    auto r = DecryptXORArgon2(c.input, "pw");
    ASSERT_FALSE(r) << c.input;
    EXPECT_EQ(r.error().Text(), c.message) << c.input;
  }
  auto too_long = EncryptXORArgon2(Sequence(33), "pw");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().Text(), "key length (33 bytes) exceeds maximum supported length (32 bytes)");
}

TEST(XORBase58, OpensGeneratedKeysAndFollowsThePadLength) {
  auto keys = GenerateDigitalArchiveEncryptionKeys("xor-b58");
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->XORKey.size(), 32u);
  EXPECT_LE(keys->Password.size(), 44u);
  auto opened = XORBase58(HexEncode(keys->XORKey), keys->Password);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, keys->EncryptionKeyHex());

  // The result is as long as the pad; missing protected bytes count as 0.
  EXPECT_EQ(*XORBase58("ff", Base58Encode(Bytes{0x0f, 0x01})), "f000");
  EXPECT_EQ(*XORBase58("ff00ff", Base58Encode(Bytes{0x0f})), "f0");
  EXPECT_EQ(*XORBase58("ff", "not base58: 0"), "");
  EXPECT_FALSE(XORBase58("f", keys->Password));
}

TEST(XORBase58, PasswordsLongerThanAPadAreRefusedBeforeDecoding) {
  // 44 characters is the longest Base58 form of 32 bytes; decoding grows with the square of
  // the length, so 80,000 characters would take many seconds.
  const std::string key_hex(64, 'a');
  const std::string longest(44, 'z');
  auto accepted = XORBase58(key_hex, longest);
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(accepted->size(), 2 * Base58Decode(longest).size());
  for (std::size_t length : {std::size_t{45}, std::size_t{80000}}) {
    SCOPED_TRACE(length);
    const auto start = test_support::ThreadCpuTime();
    auto refused = XORBase58(key_hex, std::string(length, 'z'));
    const auto work = test_support::ThreadCpuTime() - start;
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(),
              "xor-b58 password too long: " + std::to_string(length) + " characters, at most 44");
    // The work of a refusal, not of a decoding (seconds of CPU time).
    EXPECT_LT(work, std::chrono::milliseconds(250));
  }
}

}  // namespace
