// The verifier chain wired as the operations layer wires it, against the fake service.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/claim/schema.hpp"
#include "claims/claim/unanswered.hpp"
#include "claims/decryptor/claim_decryptor.hpp"
#include "claims/fetcher/http_fetcher.hpp"
#include "claims/fetcher/in_memory_cache_fetcher.hpp"
#include "claims/timestamp/api_fetcher.hpp"
#include "claims/validator/claim_validator.hpp"
#include "claims/verifier/chain_verifier.hpp"
#include "claims/verifier/claim_verifier.hpp"
#include "claims/verifier/legacy_api_verifier.hpp"
#include "fake/fake_service.hpp"
#include "log_capture.hpp"
#include "support/claim_fixtures.hpp"
#include "verifier_fakes.hpp"

namespace norvanta::claims::verifier {
namespace {

using namespace test;
using fake::Base;
using nlohmann::json;

// Two different keys keep the roles apart: this one signs claims, while kRoot signs identity
// claims and its address is what the validator is configured with.
const Key kSigner = SecretKey(1);
const Key kRoot = SecretKey(2);

// Takes the finished document: an event's ref has to be the hash of the very claim that is served,
// so edit first and hash afterwards.
std::string HashOf(const json& doc) { return *MakeClaim(doc).Hash(Context()); }

// A claim by kSigner, signed, with an identity claim signed by the root key.
json SignedClaim(const std::string& scope, bool with_id_claim = true) {
  // The same address is the creator of the outer proof and the subject of the identity claim,
  // which links the two.
  const std::string signer = AddressOf(kSigner);
  json doc = ClaimDoc(scope, signer);
  if (with_id_claim) {
    json id = {{"@context", std::string(claim::kSchemaIdClaimV1)},
               {"@id", "cert:addr:" + signer},
               {"name", "Signer Person"},
               {"name_verified", true},
               {"verifiedBy", "Root Authority"},
               {"proof", {{"type", "ECDSA"}, {"creator", AddressOf(kRoot)}}}};
    // The inner claim is signed before it is embedded, and the outer signature comes last, so
    // kSigner signs a document that already holds the complete identity claim.
    Sign(id, kRoot);
    doc["idclaims"] = json::array({id});
  }
  Sign(doc, kSigner);
  return doc;
}

// The issuer carries a title but no name. A name in the result must therefore come from the
// identity claim, which in turn has no title.
json ClaimEvent(const std::string& ref, const std::string& date) {
  return {
      {"ref", ref}, {"scope", "register"}, {"date", date}, {"issuer", {{"id", AddressOf(kSigner)}, {"title", "CEO"}}}};
}

struct WiringFixture : ::testing::Test {
  // Declared first and so destroyed last: the service outlives the fetchers and the chain that
  // call it.
  fake::FakeService service{{Base::Api}};
  LogCapture logs;
  std::shared_ptr<timestamp::api::Fetcher> fetcher;
  std::shared_ptr<ChainVerifier> chain;

  // Table tests call this again for each row to get a new fetcher, claim cache and chain. The
  // service is not rebuilt, so they clear its routes and journal themselves.
  void SetUp() override {
    const std::string base = service.Url(Base::Api);
    fetcher = *timestamp::api::NewFetcher(base, "Bearer server");
    auto http = fetcher::NewFetcher(http::Client(http::ClientOptions{.timeout = fetcher::kClaimDownloadTimeout}),
                                    base + "/claim");
    ASSERT_TRUE(http.has_value());
    auto cached = cache::NewInMemoryCacheFetcher(*http, cache::kClaimCacheSize);
    ASSERT_TRUE(cached.has_value());
    ClaimVerifier::Sources sources;
    // One fetcher object serves as the source of timestamps, claims and identities, which lets a
    // single verify request answer all three. Separate instances would not share the record they
    // fetched.
    sources.timestampFetchers = {fetcher};
    // The record's own claims are listed ahead of the cached download, which is needed only for
    // claims that the record does not carry.
    sources.claimFetchers = {fetcher, *cached};
    sources.identityFetcher = fetcher;
    sources.claimDecryptor = std::make_shared<decryptor::defaultClaimDecryptor>();
    sources.claimValidator =
        validator::NewDefaultClaimValidator({std::string(claim::kSchemaClaimV1), std::string(claim::kSchemaClaimV2),
                                             std::string(claim::kSchemaEncryptedClaimV1)},
                                            AddressOf(kRoot));
    // The claim verifier goes first and the legacy one is the fallback. Both use the same fetcher,
    // so falling back needs no second verify request.
    chain = NewChainVerifier({NewClaimVerifier(std::move(sources)), NewLegacyApiVerifier(fetcher)});
  }

  void Serve(const json& record) {
    service.On(Base::Api, "GET", "/file/" + kFileHash + "/verify", fake::Answer::Json(200, record.dump()));
  }
  std::size_t Requests(const std::string& pattern) const { return service.Requests(Base::Api, "GET", pattern).size(); }
};

TEST_F(WiringFixture, OneVerifyRequestServesTimestampsClaimsAndIssuers) {
  const json doc = SignedClaim("register");
  const std::string ref = HashOf(doc);
  // A brace list holding one JSON object becomes a one-element array, so "events" and "claims" are
  // lists here.
  Serve({{"file", {{"hash", kFileHash}}}, {"events", {ClaimEvent(ref, "2024-03-01T12:00:00Z")}}, {"claims", {doc}}});

  auto result = chain->DecryptAndVerify(Context(), kFileHash, {});
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_TRUE(result->Valid);
  EXPECT_TRUE(result->Authentic);
  EXPECT_TRUE(result->Verified);
  EXPECT_FALSE(result->Partial);
  ASSERT_EQ(result->Events.size(), 1u);
  const Event& e = result->Events[0];
  EXPECT_EQ(e.Issuer->Name, "Signer Person");
  EXPECT_EQ(e.Issuer->Title, "CEO");  // merged from the service's issuer record
  EXPECT_EQ(e.Timestamps[0].Storage.Name, "db");
  EXPECT_EQ(Requests("/file/*/verify"), 1u);
  // The record carries the claim, so the download endpoint must stay untouched.
  EXPECT_EQ(Requests("/claim/*"), 0u);
  EXPECT_EQ(service.Requests(Base::Api)[0].Header("Authorization"), "Bearer server");
}

TEST_F(WiringFixture, ClaimsMissingFromTheRecordAreDownloaded) {
  const json doc = SignedClaim("register");
  const std::string ref = HashOf(doc);
  // The record names the claim in its event but has no "claims" member, which forces the download.
  Serve({{"file", {{"hash", kFileHash}}}, {"events", {ClaimEvent(ref, "2024-03-01T12:00:00Z")}}});
  service.On(Base::Api, "GET", "/claim/" + ref, fake::Answer::Json(200, doc.dump()));

  auto result = chain->DecryptAndVerify(Context(), kFileHash, {});
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_TRUE(result->Authentic);
  EXPECT_EQ(Requests("/claim/" + ref), 1u);
  // A second verification with the same chain separates the two lifetimes: the verify record is
  // asked for again, giving 2 requests, while the claim comes from the cache and stays at 1.
  ASSERT_TRUE(chain->DecryptAndVerify(Context(), kFileHash, {}).has_value());
  EXPECT_EQ(Requests("/claim/" + ref), 1u);  // cached
  EXPECT_EQ(Requests("/file/*/verify"), 2u);
}

// When the claim path finds no valid registration, the legacy verifier answers from the cached
// record.
TEST_F(WiringFixture, FallsBackToTheLegacyVerifier) {
  json two_ids = SignedClaim("register");
  // The copy is added after signing, so the claim now has two identity claims and no longer equals
  // the document that was signed. The hash is taken after this edit so that the event still finds
  // it.
  two_ids["idclaims"].push_back(two_ids["idclaims"][0]);
  const std::string ref = HashOf(two_ids);
  // Has no "ref", so it names no claim and only the legacy verifier can use it.
  json legacy_event = {{"scope", "register"}, {"issuer", {{"id", "0xLegacy"}, {"name", "Old"}}}};
  struct Case {
    const char* name;
    json record;
  } cases[] = {
      {"no claim events", {{"verified", true}, {"file", {{"hash", kFileHash}}}, {"events", {legacy_event}}}},
      {"invalid claim event",
       {{"verified", true},
        {"file", {{"hash", kFileHash}}},
        {"events", {ClaimEvent(ref, "2024-03-01T12:00:00Z"), legacy_event}},
        {"claims", {two_ids}}}},
  };
  for (const auto& c : cases) {
    // A new chain and cache per row keep one row's record from answering the next.
    SetUp();
    service.ClearRoutes();
    service.ClearJournal();
    Serve(c.record);
    auto result = chain->DecryptAndVerify(Context(), kFileHash, {});
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_FALSE(result->Valid) << c.name;  // the legacy verifier's answer
    EXPECT_TRUE(result->Verified) << c.name;
    // The second row's record holds two events, yet only the legacy one may remain in the answer.
    ASSERT_EQ(result->Events.size(), 1u) << c.name;
    EXPECT_EQ(result->Events[0].Issuer->ID, "0xLegacy") << c.name;
    // Two verifiers ran, but the record was fetched once.
    EXPECT_EQ(Requests("/file/*/verify"), 1u) << c.name;
  }
}

TEST_F(WiringFixture, UnknownHashIsNoRegistration) {
  // Serve is not called, so the service was given no record for this file.
  auto result = chain->DecryptAndVerify(Context(), kFileHash, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error() == ErrInvalid);
}

// A claim the record names but does not carry is downloaded. The claim endpoint's JSON null says
// that the service has no such claim: the chain finds no registration ("no match"). Any other
// answer leaves the question open, a 404 too (the service's own record names the claim): the
// download's failure, marked unanswered, never "no match", also when the record's other claim
// verifies.
TEST_F(WiringFixture, TheClaimEndpointsAnswerDecidesBetweenNoMatchAndAnError) {
  const std::string ref = HashOf(SignedClaim("register"));
  // Built without an identity claim so that it differs from the claim behind `ref`; otherwise the
  // record would carry the very claim that is meant to be missing.
  const json carried = SignedClaim("register", false);
  struct Case {
    const char* name;
    fake::Answer answer;
    bool beside_a_carried_claim;  // the record names a claim it carries first
    bool no_match;
  } cases[] = {
      {"null", fake::Answer::Json(200, "null"), false, true},
      {"404", fake::Answer::Status(404), false, false},
      {"404 with an error body", fake::Answer::Json(404, R"({"message":"claim not found"})"), false, false},
      {"404 for the second of two claims", fake::Answer::Status(404), true, false},
      {"500", fake::Answer::Text(500, "database down"), false, false},
      {"503", fake::Answer::Status(503), false, false},
      {"401", fake::Answer::Status(401), false, false},
      {"410", fake::Answer::Status(410), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    service.ClearRoutes();
    service.ClearJournal();
    json events = json::array({ClaimEvent(ref, "2024-03-01T12:00:00Z")});
    json claims = json::array();
    if (c.beside_a_carried_claim) {
      // Placed first and dated earlier, so a good claim is already there when the second one
      // cannot be fetched.
      events.insert(events.begin(), ClaimEvent(HashOf(carried), "2024-02-01T12:00:00Z"));
      claims.push_back(carried);
    }
    Serve({{"file", {{"hash", kFileHash}}}, {"events", events}, {"claims", claims}});
    service.On(Base::Api, "GET", "/claim/" + ref, c.answer);
    // Starts after SetUp, so only records of this verification are searched. On leaving the loop
    // body it puts the fixture's capture back.
    LogCapture captured;
    auto result = chain->DecryptAndVerify(Context(), kFileHash, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(Requests("/claim/*"), 1u);
    // Together with the count above this shows that the one download was for the missing claim: no
    // retry, and no request for the carried one.
    EXPECT_EQ(Requests("/claim/" + ref), 1u);
    bool unexpected_status = false;
    for (const logs::Record& r : captured.Records()) unexpected_status |= r.message == "Got unexpected status code";
    if (c.no_match) {
      EXPECT_TRUE(result.error() == ErrInvalid) << result.error().Text();
      // A JSON null arrives with status 200, so the status warning must be absent; in the other
      // rows it must appear.
      EXPECT_FALSE(unexpected_status);
    } else {
      EXPECT_TRUE(claim::IsUnanswered(result.error())) << result.error().Text();
      EXPECT_EQ(result.error().Text(), "unexpected status code");
      EXPECT_TRUE(unexpected_status);
    }
  }
}

// What fails because the verification was cancelled (its caller left) is logged as info; the same
// steps failing for a fault of the service stay error records. The service's call cancels the
// verification itself, as a caller that leaves during it does.
TEST_F(WiringFixture, FailuresOfACancelledVerificationAreNoErrors) {
  const json doc = SignedClaim("register");
  const std::string ref = HashOf(doc);
  const std::string lookup = "/file/" + kFileHash + "/verify";
  const std::string download = "/claim/" + ref;
  struct Case {
    // Each pair of rows breaks the same call, once by cancelling and once with a 500. The lists
    // differ within a pair because a cancelled run and a refused one do not log quite the same
    // steps.
    const char* name;
    std::string path;  // the call that is cancelled or fails
    bool cancelled;
    std::vector<std::string> records;  // at info when cancelled, else at error
  } cases[] = {
      {"record lookup cancelled",
       lookup,
       true,
       {"Could not get all timestamps. Building partial response ", "unable to get verification result"}},
      {"record lookup refused",
       lookup,
       false,
       {"Retrieval of timestamp", "Could not get all timestamps. Building partial response ",
        "unable to get verification result"}},
      {"claim download cancelled",
       download,
       true,
       {"Get hash", "Fetch by hash", "Fetch claim hash", "unable to get verification result"}},
      {"claim download refused",
       download,
       false,
       {"Fetch by hash", "Fetch claim hash", "unable to get verification result"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    service.ClearRoutes();
    // The record names the claim but does not carry it: the claim is downloaded.
    Serve({{"file", {{"hash", kFileHash}}}, {"events", {ClaimEvent(ref, "2024-03-01T12:00:00Z")}}});
    // A context per row, since a cancelled one stays cancelled and would spoil the rows after it.
    auto [ctx, cancel] = Context().WithCancel();
    if (c.cancelled) {
      service.On(Base::Api, "GET", c.path, [cancel](const fake::Request&) {
        // Cancels while the request is in flight, then delays the reply by a minute, so the
        // client's call should end through the cancellation and not by reading the empty object.
        cancel();
        fake::Answer late = fake::Answer::Json(200, "{}");
        late.delay = std::chrono::minutes(1);
        return late;
      });
    } else {
      // In the lookup rows this is the path Serve has just set up, so the route must be added
      // after Serve to take its place.
      service.On(Base::Api, "GET", c.path, fake::Answer::Text(500, "database down"));
    }
    LogCapture captured;
    ASSERT_FALSE(chain->DecryptAndVerify(ctx, kFileHash, {}).has_value());
    const logs::Level want = c.cancelled ? logs::Level::Info : logs::Level::Error;
    const auto records = captured.Records();
    for (const std::string& message : c.records) {
      bool logged = false;
      for (const logs::Record& r : records) {
        // Looks at each record with this message, not just the first, so one at the wrong level is
        // caught even beside a correct one.
        if (r.message != message) continue;
        logged = true;
        EXPECT_EQ(logs::LevelString(r.level), logs::LevelString(want)) << message;
      }
      EXPECT_TRUE(logged) << message;
    }
    // Refused rows are done here. For cancelled rows no record of any message may reach Warn, so a
    // new error log on this path fails the test without being listed above.
    if (!c.cancelled) continue;
    for (const logs::Record& r : records) {
      EXPECT_LT(logs::LevelInt(r.level), logs::LevelInt(logs::Level::Warn)) << r.message;
    }
  }
}

TEST_F(WiringFixture, EncryptedClaimWithAndWithoutItsKey) {
  Recipient recipient;
  const json plain = SignedClaim("register");
  json encrypted = {{"@context", std::string(claim::kSchemaEncryptedClaimV1)},
                    {"@id", "cert:hash:" + kFileHash},
                    {"claim", Base64(Encrypt(recipient.key, plain.dump()))}};
  // The event refers to the hash of the encrypted document, not of the plain claim inside it.
  const std::string ref = HashOf(encrypted);
  json event = ClaimEvent(ref, "2024-03-01T12:00:00Z");
  event.erase("issuer");  // the issuer is known only from the decrypted claim
  Serve({{"file", {{"hash", kFileHash}}}, {"events", {event}}, {"claims", {encrypted}}});

  struct Case {
    const char* name;
    std::string key;
    bool authentic, verified;
  } cases[] = {{"with key", recipient.secret_hex, true, true}, {"without key", "", false, false}};
  // Both rows share one chain, the keyed one first, so the second also shows that a decrypted
  // claim does not carry over to a call without the key.
  for (const auto& c : cases) {
    auto result = chain->DecryptAndVerify(Context(), kFileHash, KeyBytes(c.key));
    // A missing key is not a failure: the result is still returned, with Authentic and Verified
    // false.
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_TRUE(result->Encrypted) << c.name;
    EXPECT_EQ(result->Authentic, c.authentic) << c.name;
    EXPECT_EQ(result->Verified, c.verified) << c.name;
    ASSERT_EQ(result->Events.size(), 1u);
    // The event keeps the claim in its encrypted form even when the key opened it.
    EXPECT_TRUE(result->Events[0].Claim->IsEncrypted(Context())) << c.name;
  }
}

}  // namespace
}  // namespace norvanta::claims::verifier
