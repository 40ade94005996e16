#include <gtest/gtest.h>

#include <set>

#include "pdf/writer/random_uuid.hpp"

namespace norvanta::pdf::writer {
namespace {

TEST(RandomUUIDTest, VersionFourWithRandomBits) {
  std::set<UUID> seen;
  int ones[16] = {};
  for (int i = 0; i < 200; ++i) {
    auto uuid = NewRandomUUID();
    ASSERT_TRUE(uuid) << uuid.error().Text();
    EXPECT_EQ((*uuid)[6] >> 4, 4);
    EXPECT_EQ((*uuid)[8] >> 6, 2);
    seen.insert(*uuid);
    for (int b = 0; b < 16; ++b) ones[b] += (*uuid)[b] & 1;
  }
  EXPECT_EQ(seen.size(), 200u);
  // The low bit of every byte varies (none is left fixed by the version and variant bits).
  for (int b = 0; b < 16; ++b) {
    EXPECT_GT(ones[b], 50) << b;
    EXPECT_LT(ones[b], 150) << b;
  }
}

}  // namespace
}  // namespace norvanta::pdf::writer
