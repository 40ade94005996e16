#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/claim/unanswered.hpp"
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
  // The claim endpoint's origin, and another one a redirect may lead to.
  fake::FakeService service{{Base::Api, Base::Store}};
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
  // Serves the claim document under its claim hash and returns that hash.
  std::string Serve(const nlohmann::json& doc, std::chrono::milliseconds delay = {}) {
    const std::string hash = HashOf(doc);
    fake::Answer answer = fake::Answer::Json(200, doc.dump());
    answer.delay = delay;
    service.On(Base::Api, "GET", "/claim/" + hash, answer);
    return hash;
  }
  static std::string HashOf(const nlohmann::json& doc) {
    auto hash = test::MakeClaim(doc).Hash(Context());
    EXPECT_TRUE(hash.has_value());
    return hash ? *hash : std::string();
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
  const std::string hash = Serve(ClaimDoc("register", kIssuerA));
  auto traced = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(traced.has_value());
  auto c = Http()->ByHash(*traced, hash);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  ASSERT_TRUE(c->has_value());
  EXPECT_EQ((*c)->Document()["scope"], "register");
  auto requests = service.Requests(Base::Api, "GET", "/claim/" + hash);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body.empty());
  for (const char* name : {"Authorization", "traceparent", "User-Agent", "Content-Type"}) {
    EXPECT_FALSE(requests[0].HasHeader(name)) << name;
  }
}

// Only an answer that could be read says something about the claim: a JSON null says that there
// is none. Every other answer fails and is marked unanswered, so that it is not taken for the
// service's answer: a 404 too, whether the claim endpoint, a proxy in front of it or the end of a
// redirect (to the same origin or another) gives it, since the claim is one the service's own
// record names.
TEST_F(ClaimFixture, AnswersOtherThanAClaim) {
  // An answer that sends the download on to `to`'s "/moved/0xc1".
  const auto moved_to = [&](Base to, int status) {
    return fake::Answer{.status = status, .headers = {{"Location", service.Url(to) + "/moved/0xc1"}}, .body = ""};
  };
  const fake::Answer html_not_found{
      .status = 404, .headers = {{"Content-Type", "text/html"}}, .body = "<html><h1>404 Not Found</h1></html>"};
  struct Case {
    const char* name;
    fake::Answer answer;
    std::optional<Base> moved;        // where the answer sends the download on to
    std::optional<fake::Answer> end;  // what "/moved/0xc1" answers there
    std::string error;                // empty: no claim, no error; "*": any text
  } cases[] = {
      {"null", fake::Answer::Json(200, "null"), {}, {}, ""},
      {"not found", fake::Answer::Status(404), {}, {}, "unexpected status code"},
      {"not found, with the service's error body",
       fake::Answer::Json(404, R"({"message":"claim not found"})"),
       {},
       {},
       "unexpected status code"},
      {"not found, a proxy's page", html_not_found, {}, {}, "unexpected status code"},
      {"moved, then not found", moved_to(Base::Api, 302), Base::Api, fake::Answer::Status(404),
       "unexpected status code"},
      {"moved to another origin, then not found", moved_to(Base::Store, 307), Base::Store,
       fake::Answer::Json(404, R"({"message":"claim not found"})"), "unexpected status code"},
      {"moved to another origin, then null", moved_to(Base::Store, 302), Base::Store, fake::Answer::Json(200, "null"),
       ""},
      {"created", fake::Answer::Json(201, "{}"), {}, {}, "unexpected status code"},
      {"unauthorized", fake::Answer::Status(401), {}, {}, "unexpected status code"},
      {"forbidden", fake::Answer::Status(403), {}, {}, "unexpected status code"},
      {"gone", fake::Answer::Status(410), {}, {}, "unexpected status code"},
      {"a server error", fake::Answer::Json(500, R"({"message":"boom"})"), {}, {}, "unexpected status code"},
      {"unavailable", fake::Answer::Status(503), {}, {}, "unexpected status code"},
      {"not json", fake::Answer::Text(200, "<html>"), {}, {}, "*"},
      {"not an object", fake::Answer::Json(200, "[1]"), {}, {}, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearRoutes();
    service.ClearJournal();
    service.On(Base::Api, "GET", "/claim/0xc1", c.answer);
    if (c.moved) service.On(*c.moved, "GET", "/moved/0xc1", *c.end);
    auto result = Http()->ByHash(Context(), "0xc1");
    if (c.moved) {
      EXPECT_EQ(service.Requests(*c.moved, "GET", "/moved/0xc1").size(), 1u);
    }
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().Text();
      EXPECT_FALSE(result->has_value());
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(claim::IsUnanswered(result.error()));
    if (c.error != "*") {
      EXPECT_EQ(result.error().Text(), c.error);
    }
  }
}

// A claim is fetched by its claim hash and must have it. A proof value changed after signing
// (the signed form leaves it out, so the signature still holds), a claim about another
// document, or one with another schema are not the claim asked for: refused, not kept by the
// cache, and not marked unanswered (the service answered).
TEST_F(ClaimFixture, AClaimMustHaveTheHashItIsFetchedBy) {
  nlohmann::json registered = ClaimDoc("register", kIssuerA);
  registered["proof"] = nlohmann::json::array(
      {{{"type", "ECDSA"}, {"creator", kIssuerA}}, {{"type", "QES-eIDAS"}, {"signatureValue", "MIIBgenuine"}}});
  const std::string hash = HashOf(registered);
  nlohmann::json swapped = registered;
  swapped["proof"][1]["signatureValue"] = "Rk9SR0VE";
  std::string upper = hash;
  std::transform(upper.begin() + 2, upper.end(), upper.begin() + 2, [](char ch) { return std::toupper(ch); });
  nlohmann::json unhashable = registered;
  unhashable["@context"] = "https://schema.example/idclaim/v1";
  struct Case {
    const char* name;
    nlohmann::json served;
    std::string asked;
    bool refused;
  } cases[] = {
      {"the claim", registered, hash, false},
      {"its hash in upper-case hex", registered, upper, false},
      {"its proof value swapped", swapped, hash, true},
      {"a claim about another document", ClaimDoc("register", kIssuerA, "0x01"), hash, true},
      {"a claim that has no claim hash", unhashable, hash, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.ClearRoutes();
    service.ClearJournal();
    service.On(Base::Api, "GET", "/claim/*", fake::Answer::Json(200, c.served.dump()));
    auto cache = *cache::NewInMemoryCacheFetcher(Http(), cache::kClaimCacheSize);
    for (int i = 0; i < 2; ++i) {
      auto result = cache->ByHash(Context(), c.asked);
      if (!c.refused) {
        ASSERT_TRUE(result.has_value()) << result.error().Text();
        ASSERT_TRUE(result->has_value());
        EXPECT_EQ((*result)->Document()["proof"][1]["signatureValue"], "MIIBgenuine");
        continue;
      }
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().Text(), "claim " + c.asked + " does not have its hash");
      EXPECT_FALSE(claim::IsUnanswered(result.error()));
    }
    EXPECT_EQ(ClaimRequests(), c.refused ? 2u : 1u);
  }
}

// A claim is bounded in size as the verification record is: an answer past 64 MiB fails the
// download, whether announced (refused before it is read) or sent without a length (read no
// further than the bound). The 1 GiB answer is made while it is sent, never held.
TEST_F(ClaimFixture, AClaimPastTheBoundIsNotRead) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "chunked");
    service.ClearRoutes();
    service.On(Base::Api, "GET", "/claim/0xc1",
               fake::Answer::Made(200, {R"({"@context":"x","junk":")", std::string(1024, 'j'), std::uint64_t{1} << 20,
                                        R"("})", announced}));
    auto result = Http(std::chrono::minutes(10))->ByHash(Context(), "0xc1");
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().Text().find("exceeds " + std::to_string(claim::kMaxAnswerBytes) + " bytes"),
              std::string::npos)
        << result.error().Text();
    EXPECT_TRUE(claim::IsUnanswered(result.error()));
  }
}

TEST_F(ClaimFixture, SlowAnswersHitTheClientTimeout) {
  const std::string hash = Serve(ClaimDoc("register", kIssuerA), 2s);
  auto result = Http(200ms)->ByHash(Context(), hash);
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(claim::IsUnanswered(result.error()));
}

// The service's answers are kept, also that it has no such claim (null); a failure, a 404
// among them, is asked again.
TEST_F(ClaimFixture, CacheKeepsAnswersButNotFailures) {
  service.On(Base::Api, "GET", "/claim/0xfailing", fake::Answer::Status(500));
  service.On(Base::Api, "GET", "/claim/0xgone", fake::Answer::Status(404));
  service.On(Base::Api, "GET", "/claim/0xnone", fake::Answer::Json(200, "null"));
  const std::string hash = Serve(ClaimDoc("register", kIssuerA));
  auto cache = cache::NewInMemoryCacheFetcher(Http(), cache::kClaimCacheSize);
  ASSERT_TRUE(cache.has_value());

  for (const std::string failing_hash : {"0xfailing", "0xgone"}) {
    SCOPED_TRACE(failing_hash);
    for (int i = 0; i < 2; ++i) {
      auto failing = (*cache)->ByHash(Context(), failing_hash);
      ASSERT_FALSE(failing.has_value());
      EXPECT_EQ(failing.error().Text(), "unexpected status code");
      EXPECT_TRUE(claim::IsUnanswered(failing.error()));
    }
    EXPECT_EQ(ClaimRequests("/claim/" + failing_hash), 2u);
  }

  for (int i = 0; i < 2; ++i) {
    auto none = (*cache)->ByHash(Context(), "0xnone");
    ASSERT_TRUE(none.has_value()) << none.error().Text();
    EXPECT_FALSE(none->has_value());
  }
  EXPECT_EQ(ClaimRequests("/claim/0xnone"), 1u);

  for (int i = 0; i < 2; ++i) {
    auto found = (*cache)->ByHash(Context(), hash);
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->has_value());
  }
  EXPECT_EQ(ClaimRequests("/claim/" + hash), 1u);
}

// With 100 entries, the 101st distinct claim evicts the least recently used one.
TEST_F(ClaimFixture, CacheEvictsTheLeastRecentlyUsedClaim) {
  std::vector<std::string> hash;
  for (int i = 0; i <= 100; ++i) hash.push_back(Serve(ClaimDoc("register " + std::to_string(i), kIssuerA)));
  auto cache = *cache::NewInMemoryCacheFetcher(Http(), cache::kClaimCacheSize);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(cache->ByHash(Context(), hash[i]).has_value());
  ASSERT_TRUE(cache->ByHash(Context(), hash[0]).has_value());  // a hit refreshes the oldest
  EXPECT_EQ(ClaimRequests(), 100u);
  ASSERT_TRUE(cache->ByHash(Context(), hash[100]).has_value());  // evicts the second
  ASSERT_TRUE(cache->ByHash(Context(), hash[0]).has_value());
  EXPECT_EQ(ClaimRequests(), 101u);
  ASSERT_TRUE(cache->ByHash(Context(), hash[1]).has_value());
  EXPECT_EQ(ClaimRequests(), 102u);
  EXPECT_EQ(ClaimRequests("/claim/" + hash[1]), 2u);
}

TEST_F(ClaimFixture, ConcurrentLookupsDownloadOnce) {
  const std::string hash = Serve(ClaimDoc("register", kIssuerA), 150ms);
  auto cache = *cache::NewInMemoryCacheFetcher(Http(), cache::kClaimCacheSize);
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      auto c = cache->ByHash(Context(), hash);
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
  const std::string hash = Serve(doc);
  auto budget = std::make_shared<memory::ByteBudget>(std::uint64_t{1} << 30);
  auto read_in = [&](std::uint64_t limit) {
    return Http()->ByHash(memory::WithAllowance(Context(), std::make_shared<memory::ByteAllowance>(budget, limit)),
                          hash);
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
