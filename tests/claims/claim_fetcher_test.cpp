#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/fetcher/http_fetcher.hpp"
#include "claims/fetcher/in_memory_cache_fetcher.hpp"
#include "fake/fake_service.hpp"
#include "log_capture.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/tracing/trace_context.hpp"
#include "verifier_fakes.hpp"

namespace norvanta::claims::fetcher {
namespace {

using namespace std::chrono_literals;
using fake::Base;
using test::ClaimDoc;
using test::kIssuerA;

http::Client Client(std::chrono::milliseconds timeout = kClaimDownloadTimeout) {
  return http::Client(http::ClientOptions{.timeout = timeout});
}

struct ClaimFixture : ::testing::Test {
  fake::FakeService service{{Base::Api}};
  test::LogCapture logs;
  std::string base = service.Url(Base::Api) + "/claim";

  std::shared_ptr<HTTP> Http(std::chrono::milliseconds timeout = kClaimDownloadTimeout) {
    auto f = NewFetcher(Client(timeout), base);
    EXPECT_TRUE(f.has_value());
    return *f;
  }
  std::size_t ClaimRequests(const std::string& pattern = "/claim/*") const {
    return service.Requests(Base::Api, "GET", pattern).size();
  }
};

TEST(ClaimHttpFetcher, RefusesEmptyOrSlashEndedBaseURLs) {
  for (std::string base : {"", "http://127.0.0.1:1/claim/"}) {
    auto f = NewFetcher(Client(), base);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().Text(),
              "Http fetcher baseURL invalid. Make sure you are not adding a trailing slash. given: " + base);
  }
}

TEST_F(ClaimFixture, DownloadsOneClaimWithoutHeadersOfItsOwn) {
  service.On(Base::Api, "GET", "/claim/0xc1", fake::Answer::Json(200, ClaimDoc("register", kIssuerA).dump()));
  auto traced = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(traced.has_value());
  auto c = Http()->ByHash(*traced, "0xc1");
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE(c->has_value());
  EXPECT_EQ((*c)->Document()["scope"], "register");
  auto requests = service.Requests(Base::Api, "GET", "/claim/0xc1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body.empty());
  for (const char* name : {"Authorization", "traceparent", "User-Agent", "Content-Type"}) {
    EXPECT_FALSE(requests[0].HasHeader(name)) << name;
  }
}

TEST_F(ClaimFixture, AnswersOtherThanAClaim) {
  struct Case {
    const char* name;
    fake::Answer answer;
    std::string error;  // empty: no claim, no error
  } cases[] = {
      {"not found", fake::Answer::Status(404), "unexpected status code"},
      {"created", fake::Answer::Json(201, "{}"), "unexpected status code"},
      {"null", fake::Answer::Json(200, "null"), ""},
      {"not json", fake::Answer::Text(200, "<html>"), "*"},
      {"not an object", fake::Answer::Json(200, "[1]"), "*"},
  };
  for (const auto& c : cases) {
    service.ClearRoutes();
    service.On(Base::Api, "GET", "/claim/0xc1", c.answer);
    auto result = Http()->ByHash(Context(), "0xc1");
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_FALSE(result->has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.error != "*") {
      EXPECT_EQ(result.error().Text(), c.error) << c.name;
    }
  }
}

TEST_F(ClaimFixture, SlowAnswersHitTheClientTimeout) {
  fake::Answer slow = fake::Answer::Json(200, ClaimDoc("register", kIssuerA).dump());
  slow.delay = 2s;
  service.On(Base::Api, "GET", "/claim/0xc1", slow);
  auto result = Http(200ms)->ByHash(Context(), "0xc1");
  EXPECT_FALSE(result.has_value());
}

TEST_F(ClaimFixture, CacheKeepsAnswersButNotFailures) {
  service.On(Base::Api, "GET", "/claim/0xgone", fake::Answer::Status(404));
  service.On(Base::Api, "GET", "/claim/0xc1", fake::Answer::Json(200, ClaimDoc("register", kIssuerA).dump()));
  auto cache = cache::NewInMemoryCacheFetcher(Http(), cache::kClaimCacheSize);
  ASSERT_TRUE(cache.has_value());

  for (int i = 0; i < 2; ++i) {
    auto gone = (*cache)->ByHash(Context(), "0xgone");
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().Text(), "unexpected status code");
  }
  EXPECT_EQ(ClaimRequests("/claim/0xgone"), 2u);

  for (int i = 0; i < 2; ++i) {
    auto found = (*cache)->ByHash(Context(), "0xc1");
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
  }
  EXPECT_EQ(ClaimRequests("/claim/0xc1"), 1u);
}

// With 100 entries, the 101st distinct claim evicts the least recently used one.
TEST_F(ClaimFixture, CacheEvictsTheLeastRecentlyUsedClaim) {
  service.On(Base::Api, "GET", "/claim/*",
             [](const fake::Request&) { return fake::Answer::Json(200, ClaimDoc("register", kIssuerA).dump()); });
  auto cache = *cache::NewInMemoryCacheFetcher(Http(), cache::kClaimCacheSize);
  auto hash = [](int i) { return "0x" + std::to_string(i); };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(cache->ByHash(Context(), hash(i)).has_value());
  ASSERT_TRUE(cache->ByHash(Context(), hash(0)).has_value());  // a hit refreshes the oldest
  EXPECT_EQ(ClaimRequests(), 100u);
  ASSERT_TRUE(cache->ByHash(Context(), hash(100)).has_value());  // evicts 0x1
  ASSERT_TRUE(cache->ByHash(Context(), hash(0)).has_value());
  EXPECT_EQ(ClaimRequests(), 101u);
  ASSERT_TRUE(cache->ByHash(Context(), hash(1)).has_value());
  EXPECT_EQ(ClaimRequests(), 102u);
  EXPECT_EQ(ClaimRequests("/claim/0x1"), 2u);
}

TEST_F(ClaimFixture, ConcurrentLookupsDownloadOnce) {
  fake::Answer slow = fake::Answer::Json(200, ClaimDoc("register", kIssuerA).dump());
  slow.delay = 150ms;
  service.On(Base::Api, "GET", "/claim/0xc1", slow);
  auto cache = *cache::NewInMemoryCacheFetcher(Http(), cache::kClaimCacheSize);
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto c = cache->ByHash(Context(), "0xc1");
      if (c && c->has_value()) ++found;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(found, 4);
  EXPECT_EQ(ClaimRequests(), 1u);
}

// A claim is read whole, and what its decoding holds counts in the request's room: a claim of
// 200 000 short texts (about 1 MB on the wire, some 30 MB once decoded) is refused by a room of
// 8 MiB, which its bytes alone would fit, and read where the room is larger.
TEST_F(ClaimFixture, WhatADecodedClaimHoldsCountsInTheRequestsRoom) {
  nlohmann::json doc = ClaimDoc("register", kIssuerA);
  doc["evidence"] = std::vector<std::string>(200000, "e");
  service.On(Base::Api, "GET", "/claim/0xc1", fake::Answer::Json(200, doc.dump()));
  auto budget = std::make_shared<memory::ByteBudget>(std::uint64_t{1} << 30);
  auto read_in = [&](std::uint64_t limit) {
    return Http()->ByHash(memory::WithAllowance(Context(), std::make_shared<memory::ByteAllowance>(budget, limit)),
                          "0xc1");
  };
  auto refused = read_in(std::uint64_t{8} << 20);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(errors::Is(refused.error(), memory::ErrRequestDocumentsTooLarge)) << refused.error().Text();
  auto read = read_in(std::uint64_t{256} << 20);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->Document()["evidence"].size(), 200000u);
}

TEST(ClaimCache, RefusesSizesThatAreNotPositive) {
  test::LogCapture logs;
  auto cache = cache::NewInMemoryCacheFetcher(std::make_shared<test::ClaimStore>(), 0);
  ASSERT_FALSE(cache.has_value());
  ASSERT_FALSE(logs.Records().empty());
  EXPECT_EQ(logs.Records().back().message, "Instantiate lru cache");
}

}  // namespace
}  // namespace norvanta::claims::fetcher
