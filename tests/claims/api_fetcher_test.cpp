/*
 * Tests a fetcher that gets one JSON record per file hash from a fake API and draws timestamps,
 * claims, identities, the issuer image and the legacy verification result from it. Serve sets the
 * answer, Make builds a fetcher, and a look-up by file hash then fills the caches that ByHash and
 * ByID read, so it has to come first. Counting requests in the journal shows whether an answer
 * came from the cache. The tests also keep two outcomes apart: a service that knows nothing about
 * the file, and a service that gave no usable answer, which is marked unanswered.
 */
#include "claims/timestamp/api_fetcher.hpp"
#include "claims/claim/unanswered.hpp"
#include "claims/verifier/legacy_api_verifier.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"
#include "log_capture.hpp"
#include "platform/api/time_point.hpp"
#include "verifier_fakes.hpp"

namespace norvanta::claims::timestamp::api {
namespace {

using fake::Base;
using nlohmann::json;
using test::ClaimDoc;
using test::kFileHash;
using test::kIssuerA;

// Serve routes this one path, so a test has to look up kFileHash to get the served record.
const std::string kVerifyPath = "/file/" + kFileHash + "/verify";

// Gives the ref under which the fetcher is expected to file the claim. The document must be one
// that parses and hashes; it is passed by const reference and stays as it was.
std::string HashOf(const json& doc) {
  auto c = claim::Claim::FromJSON(doc);
  EXPECT_TRUE(c.has_value());
  auto h = c->Hash(Context());
  EXPECT_TRUE(h.has_value());
  return *h;
}

// GoogleTest builds a new fixture for each test, so routes, journal and captured logs do not carry
// over from one test to the next.
struct ApiFixture : ::testing::Test {
  fake::FakeService service{{Base::Api}};
  test::LogCapture logs;

  // Each call builds another fetcher. A test about caching therefore keeps the returned pointer
  // and puts all its questions to that one.
  std::shared_ptr<Fetcher> Make(const std::string& auth = "") {
    auto f = NewFetcher(service.Url(Base::Api), auth);
    EXPECT_TRUE(f.has_value());
    return *f;
  }
  void Serve(int status, const std::string& body) {
    service.On(Base::Api, "GET", kVerifyPath, fake::Answer::Json(status, body));
  }
  // The wildcard counts look-ups for any file hash, so an unexpected second look-up shows up even
  // if it asks for another file.
  std::size_t VerifyRequests() const { return service.Requests(Base::Api, "GET", "/file/*/verify").size(); }
};

TEST_F(ApiFixture, LookupCarriesTraceparentAndAuthorizationEvenWhenEmpty) {
  Serve(200, R"({"file":{"hash":")" + kFileHash + R"("}})");
  for (std::string auth : {"", "Bearer abc"}) {
    // The journal is emptied in each round so that exactly one request can be expected below.
    service.ClearJournal();
    auto fetched = Make(auth)->ByFileHash(Context(), kFileHash);
    ASSERT_TRUE(fetched.has_value()) << fetched.error().Text();
    auto requests = service.Requests(Base::Api, "GET", kVerifyPath);
    ASSERT_EQ(requests.size(), 1u);
    // With an empty setting the header is still sent with an empty value, so its presence is
    // checked apart from what it holds.
    EXPECT_TRUE(requests[0].HasHeader("Authorization")) << "auth '" << auth << "'";
    EXPECT_EQ(requests[0].Header("Authorization"), auth);
    // The pattern is version 00, a trace id of 32 hex digits, a span id of 16 and flags 00,
    // meaning not sampled.
    EXPECT_TRUE(std::regex_match(requests[0].Header("traceparent"), std::regex("00-[0-9a-f]{32}-[0-9a-f]{16}-00")));
  }
}

TEST_F(ApiFixture, FileHashStaysOnePathSegment) {
  // Put into the path as it is, this text would climb out of "/file/" and start a query. The
  // slashes and the question mark are escaped, while dots and "=" may stay as they are within a
  // segment.
  auto fetched = Make()->ByFileHash(Context(), "0xab/../../admin?x=1");
  ASSERT_TRUE(fetched.has_value()) << fetched.error().Text();  // a 404: nothing known
  auto journal = service.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].target, "/file/0xab%2F..%2F..%2Fadmin%3Fx=1/verify");
}

// Per event with a ref: a "db" timestamp (priority 10) and, for a dated blockchain entry, one on
// that chain ("ethereum" 20, others 0); an undated entry's storage replaces "db"; a later
// timestamp with the same priority and ref replaces the earlier one.
TEST_F(ApiFixture, TimestampsFromTheRecordsEvents) {
  // Event one fills 10/0xc1 and 20/0xc1. Event two has an undated chain entry and gives 20/0xc2
  // alone. Event three fills 10/0xc3 and 0/0xc3. Event four replaces 10/0xc1, and event five has
  // no ref and gives nothing. In these braced lists, nlohmann makes an object of a list whose
  // entries are all pairs that start with a string, and an array of any other, so an added event
  // needs its own outer braces.
  json record = {{"file", {{"hash", kFileHash}}},
                 {"events",
                  {{{"ref", "0xc1"},
                    {"date", "2024-01-01T10:00:00Z"},
                    {"on_blockchain",
                     {{"type", "ethereum"},
                      {"contract_address", "0xcon"},
                      {"tx_hash", "0xtx1"},
                      {"date", "2024-01-01T10:05:00Z"}}}},
                   {{"ref", "0xc2"},
                    {"date", "2024-01-02T10:00:00Z"},
                    {"on_blockchain", {{"type", "ethereum"}, {"tx_hash", "0xtx2"}}}},
                   {{"ref", "0xc3"},
                    {"date", "2024-01-03T10:00:00Z"},
                    {"on_blockchain", {{"type", "polygon"}, {"date", "2024-01-03T11:00:00Z"}}}},
                   {{"ref", "0xc1"}, {"date", "2024-01-04T10:00:00Z"}},
                   {{"scope", "register"}, {"date", "2024-01-05T10:00:00Z"}}}}};
  Serve(200, record.dump());
  auto fetched = Make()->ByFileHash(Context(), kFileHash);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().Text();
  const TimestampsByPriority& t = *fetched;
  // The three priorities are 0, 10 and 20. Priority 10 holds 0xc1 and 0xc3.
  ASSERT_EQ(t.size(), 3u);
  ASSERT_EQ(t.at(10).size(), 2u);
  // The date is that of the fourth event, 4 January, and not the first event's 1 January.
  EXPECT_EQ(::norvanta::api::FormatTime(t.at(10).at("0xc1").Date), "2024-01-04T10:00:00Z");
  EXPECT_EQ(t.at(10).at("0xc1").Storage.Name, "db");
  EXPECT_EQ(t.at(10).at("0xc1").FileHash, kFileHash);
  EXPECT_EQ(::norvanta::api::FormatTime(t.at(10).at("0xc3").Date), "2024-01-03T10:00:00Z");

  // The chain entry's own date counts here, five minutes after the event's. The fourth event has
  // the same ref but no chain entry, so it leaves this timestamp alone.
  const Timestamp& eth1 = t.at(20).at("0xc1");
  EXPECT_EQ(::norvanta::api::FormatTime(eth1.Date), "2024-01-01T10:05:00Z");
  EXPECT_EQ(eth1.Storage.Name, "ethereum");
  EXPECT_EQ(eth1.Storage.ContractAddress, "0xcon");
  EXPECT_EQ(eth1.Storage.TxHash, "0xtx1");
  const Timestamp& eth2 = t.at(20).at("0xc2");  // undated entry: the event's date, the entry's storage
  EXPECT_EQ(::norvanta::api::FormatTime(eth2.Date), "2024-01-02T10:00:00Z");
  EXPECT_EQ(eth2.Storage.TxHash, "0xtx2");
  // The undated chain entry took the place of the "db" timestamp, so nothing is left for this ref
  // at priority 10.
  EXPECT_FALSE(t.at(10).contains("0xc2"));
  EXPECT_EQ(t.at(0).at("0xc3").Storage.Name, "polygon");
}

TEST_F(ApiFixture, OneLookupFillsTheClaimAndIdentityCaches) {
  json stored = ClaimDoc("register", kIssuerA);
  stored["metadata"] = {{"filename", "a.pdf"}};
  // The hash is taken from a copy, so stored goes into the record below with its metadata still in
  // it.
  const std::string ref = HashOf(stored);
  json record = {{"file", {{"hash", kFileHash}}},
                 {"events",
                  {{{"ref", ref},
                    {"issuer",
                     {{"id", kIssuerA},
                      {"name", "Ann"},
                      {"verified", true},
                      {"verified_by", {{"name", "Bank"}, {"image", "img"}}}}}},
                   {{"ref", "0xmissing"}}}},
                 {"claims", {stored, {{"@context", "unknown"}}}}};
  Serve(200, record.dump());
  auto fetcher = Make();
  ASSERT_TRUE(fetcher->ByFileHash(Context(), kFileHash).has_value());

  auto c = fetcher->ByHash(Context(), ref);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(c->has_value());
  EXPECT_FALSE((*c)->Document().contains("metadata"));  // hashed in place
  EXPECT_TRUE((*c)->Document().contains("exp"));
  // One ref is named by an event without a matching claim, the other occurs nowhere. Both give a
  // successful result that holds no claim, not an error.
  for (std::string absent : {"0xmissing", "0xneverseen"}) {
    auto none = fetcher->ByHash(Context(), absent);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value()) << absent;
  }
  // The unhashable claim is logged and left out.
  bool logged = false;
  for (const auto& r : logs.Records()) logged |= r.message == "unable to calculate claim hash";
  EXPECT_TRUE(logged);

  std::string upper = kIssuerA;
  // The cast is needed because std::toupper is undefined for negative values, which a plain char
  // can hold.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The identity is found whatever the letter case of the id asked for, and the ID returned is
  // spelled as in the record.
  auto id = fetcher->ByID(Context(), upper);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->ID, kIssuerA);
  EXPECT_EQ(id->Name, "Ann");
  EXPECT_EQ(id->Image, "img");
  EXPECT_EQ(id->VerifiedBy, "Bank");
  EXPECT_TRUE(id->Verified);
  // Unlike ByHash, an unknown identity is an error, one that callers can recognise by NotFound.
  auto unknown = fetcher->ByID(Context(), "0xnobody");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error()->NotFound());
  EXPECT_EQ(unknown.error()->Error(), "not found");
  // The claims and identities asked for above, known and unknown, cost no request beyond the first
  // look-up.
  EXPECT_EQ(VerifyRequests(), 1u);
}

// A look-up is bounded as the other service calls are: a service that never answers ends it at
// the time-out (a look-up that waited would hang the test), and an answer announced beyond
// the ceiling is refused before it is read.
TEST_F(ApiFixture, LookupsEndAtTheTimeoutAndRefuseOversizedAnswers) {
  fake::Answer silent = fake::Answer::Json(200, "{}");
  silent.delay = std::chrono::hours(1);
  service.On(Base::Api, "GET", kVerifyPath, silent);
  // The time-out is set to 300 ms here instead of using Make, so the test ends long before the
  // hour's delay would.
  auto fetcher = NewFetcher(service.Url(Base::Api), "", std::chrono::milliseconds(300));
  ASSERT_TRUE(fetcher);
  auto stamps = (*fetcher)->ByFileHash(Context(), kFileHash);
  ASSERT_FALSE(stamps);
  // The deadline error must stay recognisable under any wrapping, and the unanswered mark must be
  // there as well.
  EXPECT_TRUE(errors::Is(stamps.error(), context::DeadlineExceeded)) << stamps.error().Text();
  EXPECT_TRUE(claim::IsUnanswered(stamps.error()));

  fake::Answer huge = fake::Answer::Json(200, "{}");
  // The announced length is one byte over the limit while the body is just "{}", so the refusal
  // can rest on the header alone.
  huge.headers.emplace_back("Content-Length", std::to_string(claim::kMaxAnswerBytes + 1));
  // Registering the same path again replaces the silent answer.
  service.On(Base::Api, "GET", kVerifyPath, huge);
  auto refused = Make()->ByFileHash(Context(), kFileHash);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("exceeds"), std::string::npos) << refused.error().Text();
  EXPECT_TRUE(claim::IsUnanswered(refused.error()));
}

TEST_F(ApiFixture, StatusFailures) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // empty: no error, nothing known
  } cases[] = {
      {401, "", "unauthorized"},
      {500, "boom", "error response from the server status: 500, body: boom"},
      {404, "", ""},
      {200, "not json", "*"},
  };
  // Each status is put to three questions: timestamps, issuer image and legacy result. An error of
  // "*" asks for a failure whose text is left open, as for the body that is not JSON.
  for (const auto& c : cases) {
    service.ClearRoutes();
    Serve(c.status, c.body);
    auto fetcher = Make();
    auto stamps = fetcher->ByFileHash(Context(), kFileHash);
    auto image = fetcher->IssuerImageByFileHash(Context(), kFileHash);
    auto legacy = fetcher->LegacyVerificationResult(Context(), kFileHash);
    // For a 404 the timestamps are an empty map and the image an empty string, both successes. The
    // legacy result has no such empty form, so it reports ErrInvalid, meaning not registered.
    if (c.error.empty()) {
      ASSERT_TRUE(stamps.has_value()) << c.status;
      EXPECT_TRUE(stamps->empty());
      ASSERT_TRUE(image.has_value());
      EXPECT_EQ(*image, "");
      ASSERT_FALSE(legacy.has_value());
      EXPECT_TRUE(errors::Is(legacy.error(), verifier::ErrInvalid));
      continue;
    }
    ASSERT_FALSE(stamps.has_value()) << c.status;
    ASSERT_FALSE(image.has_value()) << c.status;
    ASSERT_FALSE(legacy.has_value()) << c.status;
    // No answer to stand on: none of them may read as "not registered".
    EXPECT_TRUE(claim::IsUnanswered(stamps.error())) << c.status;
    EXPECT_TRUE(claim::IsUnanswered(legacy.error())) << c.status;
    if (c.error != "*") {
      EXPECT_EQ(stamps.error().Text(), c.error);
      EXPECT_EQ(image.error().Text(), c.error);
    }
  }
}

TEST_F(ApiFixture, LegacyResultFromTheCachedRecord) {
  // The record's own "encrypted" is false and the first event's is true, so the check on the event
  // below shows which one is used. Of the three events, the revoke event and the one with a ref
  // must not appear in the result.
  json record = {{"verified", true},
                 {"authentic", true},
                 {"on_blockchain", true},
                 {"encrypted", false},
                 {"revoked", true},
                 {"issuer_verified", true},
                 {"issuer_img", "https://img/x.png"},
                 {"file", {{"hash", kFileHash}, {"tx_hash", "0xfiletx"}}},
                 {"events",
                  {{{"scope", "register"},
                    {"encrypted", true},
                    {"issuer", {{"id", "0xLegacy"}, {"title", "Ms"}, {"name", "Lee"}}},
                    {"signature", {{"jurisdiction", "ZertES"}, {"level", "AES"}}}},
                   {{"scope", "revoke"}},
                   {{"ref", "0xc1"}, {"scope", "register"}, {"issuer", {{"id", "0xother"}}}}}}};
  Serve(200, record.dump());
  auto fetcher = Make();
  ASSERT_TRUE(fetcher->ByFileHash(Context(), kFileHash).has_value());
  // The verifier gets the same fetcher that made the look-up above, which lets it answer from the
  // cached record.
  auto legacy = verifier::NewLegacyApiVerifier(fetcher)->DecryptAndVerify(Context(), kFileHash, {});
  ASSERT_TRUE(legacy.has_value()) << legacy.error().Text();
  EXPECT_TRUE(legacy->Verified);
  EXPECT_TRUE(legacy->Authentic);
  EXPECT_TRUE(legacy->OnBlockchain);
  EXPECT_TRUE(legacy->Revoked);
  EXPECT_TRUE(legacy->IssuerVerified);
  // Valid and Partial stay false although the record is verified and authentic.
  EXPECT_FALSE(legacy->Valid);
  EXPECT_FALSE(legacy->Partial);
  EXPECT_EQ(legacy->FileHash, kFileHash);
  ASSERT_EQ(legacy->Events.size(), 1u);
  ASSERT_EQ(legacy->AllEvents.size(), 1u);
  const verifier::Event& e = legacy->Events[0];
  // The issuer's id keeps its mixed case here.
  EXPECT_EQ(e.Issuer->ID, "0xLegacy");
  EXPECT_EQ(e.Issuer->Title, "Ms");
  EXPECT_EQ(e.Scope, "register");
  EXPECT_TRUE(e.Encrypted);
  // The event itself says nothing about a blockchain; the flag matches the one at the top of the
  // record.
  EXPECT_TRUE(e.OnBlockchain);
  EXPECT_EQ(e.Signature.Jurisdiction, "ZertES");
  EXPECT_EQ(e.Signature.Level, "AES");
  EXPECT_TRUE(e.Timestamps.empty());
  EXPECT_FALSE(e.Claim.has_value());
  // "?" stands in for a failed call, so that a failure can be told from an empty image.
  EXPECT_EQ(fetcher->IssuerImageByFileHash(Context(), kFileHash).value_or("?"), "https://img/x.png");
  EXPECT_EQ(VerifyRequests(), 1u);  // the legacy result and the image came from the cache
}

TEST_F(ApiFixture, RecordWithClaimEventsOnlyIsNoLegacyRegistration) {
  Serve(200,
        json{{"file", {{"hash", kFileHash}}}, {"events", {{{"ref", "0xc1"}, {"issuer", {{"id", kIssuerA}}}}}}}.dump());
  // The service knows the file, but its one event carries a ref and so belongs to a claim. That
  // leaves no legacy event, and the result is ErrInvalid, as for an unknown file.
  auto legacy = Make()->LegacyVerificationResult(Context(), kFileHash);
  ASSERT_FALSE(legacy.has_value());
  EXPECT_TRUE(errors::Is(legacy.error(), verifier::ErrInvalid));
}

}  // namespace
}  // namespace norvanta::claims::timestamp::api
