#include "claims/cache/lru_cache.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace norvanta::claims::cache {
namespace {

using Cache = LruCache<std::string, int>;

std::unique_ptr<Cache> Make(long long size) {
  auto cache = Cache::New(size);
  EXPECT_TRUE(cache.has_value());
  return std::move(*cache);
}

TEST(LruCache, RefusesSizesThatAreNotPositive) {
  for (long long size : {0LL, -1LL}) {
    auto cache = Cache::New(size);
    ASSERT_FALSE(cache.has_value());
    EXPECT_EQ(cache.error().Text(), "must provide a positive size");
  }
}

// Get marks an entry as recently used, Contains does not; Add replaces without eviction.
TEST(LruCache, EvictsTheLeastRecentlyUsedEntry) {
  auto cache = Make(2);
  EXPECT_FALSE(cache->Add("a", 1));
  EXPECT_FALSE(cache->Add("b", 2));
  EXPECT_EQ(cache->Get("a"), 1);    // "b" is now the oldest
  EXPECT_TRUE(cache->Add("c", 3));  // evicts "b"
  EXPECT_FALSE(cache->Contains("b"));
  EXPECT_TRUE(cache->Contains("a"));  // does not refresh "a"
  EXPECT_TRUE(cache->Add("d", 4));    // evicts "a", the oldest
  EXPECT_FALSE(cache->Get("a").has_value());
  EXPECT_FALSE(cache->Add("c", 30));  // replaces, refreshes
  EXPECT_EQ(cache->Get("c"), 30);
  EXPECT_EQ(cache->Len(), 2u);
}

TEST(LruCache, ConcurrentUseKeepsTheBound) {
  auto cache = Make(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string key = std::to_string((i * 7 + t) % 40);
        cache->Add(key, i);
        if (auto v = cache->Get(std::to_string(i % 40))) {
          EXPECT_GE(*v, 0);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(cache->Len(), 16u);
}

}  // namespace
}  // namespace norvanta::claims::cache
