#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/crypto/random.hpp"

using namespace norvanta;

namespace {

TEST(CryptoRandom, GivesTheBytesAskedForAndFreshOnesEachTime) {
  auto none = crypto::RandomBytes(std::size_t{0});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto a = crypto::RandomBytes(32);
  auto b = crypto::RandomBytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

TEST(CryptoRandom, FillsTheCallersBuffer) {
  std::array<std::uint8_t, 64> buffer{};
  ASSERT_TRUE(crypto::RandomBytes(buffer));
  EXPECT_FALSE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0; }));
}

}  // namespace
