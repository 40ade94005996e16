/*
 * Checks the random helpers for bytes, hex text, UUIDs and strings over an alphabet. Lengths,
 * fixed bits and refusals are checked exactly, while randomness is checked by statistics whose
 * limits are wide enough that a sound generator practically never fails them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/crypto/random.hpp"

using namespace norvanta;
using namespace norvanta::crypto;

namespace {

TEST(CryptoRandom, GivesTheBytesAskedForAndFreshOnesEachTime) {
  auto none = crypto::RandomBytes(std::size_t{0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto a = crypto::RandomBytes(32);
  auto b = crypto::RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two equal draws of 256 bits are too unlikely to happen by chance.
  EXPECT_NE(*a, *b);
}

TEST(CryptoRandom, FillsTheCallersBuffer) {
  std::array<std::uint8_t, 64> buffer{};
  ASSERT_TRUE(crypto::RandomBytes(buffer));
  EXPECT_FALSE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(CryptoRandom, HexLength) {
  auto h = RandomHex(8);
  ASSERT_TRUE(h);
  // Each byte becomes two hex digits, so the argument counts bytes and not characters.
  EXPECT_EQ(h->size(), 16u);
  EXPECT_EQ(h->find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(RandomUUIDTest, VersionFourWithRandomBits) {
  std::set<UUID> seen;
  int ones[16] = {};
  for (int i = 0; i < 200; ++i) {
    auto uuid = NewRandomUUID();
    ASSERT_TRUE(uuid) << uuid.error().Text();
    // The high four bits of byte 6 hold the version, and the top two bits of byte 8 hold the
    // variant, binary 10.
    EXPECT_EQ((*uuid)[6] >> 4, 4);
    EXPECT_EQ((*uuid)[8] >> 6, 2);
    seen.insert(*uuid);
    // Over 200 UUIDs about 100 ones are expected per byte, with a standard deviation near 7, so
    // the limits of 50 and 150 lie about seven deviations away.
    for (int b = 0; b < 16; ++b) ones[b] += (*uuid)[b] & 1;
  }
  EXPECT_EQ(seen.size(), 200u);
  // The low bit of every byte varies (none is left fixed by the version and variant bits).
  for (int b = 0; b < 16; ++b) {
    EXPECT_GT(ones[b], 50) << b;
    EXPECT_LT(ones[b], 150) << b;
  }
}

TEST(RandomString, UsesTheAlphabetWithoutBias) {
  EXPECT_EQ(*RandomString(0), "");
  auto salt = RandomString(64);
  ASSERT_TRUE(salt);
  ASSERT_EQ(salt->size(), 64u);
  EXPECT_EQ(salt->find_first_not_of(kDefaultRandomAlphabet), std::string::npos);

  // The pieces are joined into one alphabet and empty ones add nothing; if all are empty, the
  // default alphabet is used.
  auto ab = RandomString(200, {"a", "", "b"});
  ASSERT_TRUE(ab);
  EXPECT_EQ(ab->find_first_not_of("ab"), std::string::npos);
  EXPECT_NE(ab->find('a'), std::string::npos);
  EXPECT_NE(ab->find('b'), std::string::npos);
  EXPECT_EQ(RandomString(5, {"", ""})->find_first_not_of(kDefaultRandomAlphabet), std::string::npos);

  // With 62 characters a plain "byte % 62" favours the first eight (256 % 62 == 8) by a
  // quarter; uniform drawing keeps them level with the rest.
  const std::size_t draws = 62 * 4000;
  auto text = RandomString(draws);
  ASSERT_TRUE(text);
  std::map<char, double> count;
  for (char c : *text) count[c] += 1;
  double first = 0, rest = 0;
  for (std::size_t i = 0; i < 62; ++i) {
    (i < 8 ? first : rest) += count[kDefaultRandomAlphabet[i]];
  }
  // Averages per character, about 4000 each. The biased method would give 1.25, far outside the
  // tolerance.
  double ratio = (first / 8) / (rest / 54);
  EXPECT_NEAR(ratio, 1.0, 0.05);
}

TEST(RandomString, RefusesAlphabetsBeyondOneByte) {
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[i] = static_cast<char>(i);
  auto r = RandomString(8, {all});
  ASSERT_FALSE(r);
  // 255 characters is the largest alphabet accepted, one fewer than the refused set above.
  auto max = RandomString(300, {all.substr(0, 255)});
  ASSERT_TRUE(max);
  EXPECT_EQ(max->size(), 300u);
}

}  // namespace
