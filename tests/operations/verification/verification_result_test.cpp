// How Verify turns the verifier chain's answer into the verification result: events, dates,
// registration status and the flat issuer fields, with a scripted chain.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/timestamp/api_fetcher.hpp"
#include "operations/verify_test_support.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/encoding/hex.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations {
namespace {

namespace verifier = claims::verifier;
namespace timestamp = claims::timestamp;
using fake::Answer;
using fake::Base;
using nlohmann::json;

// A verifier chain with one scripted answer that records what it was asked.
class ScriptedChain final : public verifier::Verifier {
 public:
  // The answer may be a response or a failure, so one class covers both outcomes of the chain.
  explicit ScriptedChain(Result<verifier::VerificationResponse> answer) : answer_(std::move(answer)) {}
  Result<verifier::VerificationResponse> DecryptAndVerify(const Context&, std::string_view file_hash,
                                                          std::span<const std::uint8_t> key) const override {
    asked_hash = std::string(file_hash);
    // The key bytes are kept as they come, without decoding. A further call would overwrite what
    // the previous one recorded.
    asked_key.assign(key.begin(), key.end());
    return answer_;
  }
  // Mutable because DecryptAndVerify is const but still has to record its arguments.
  mutable std::string asked_hash;
  mutable std::string asked_key;

 private:
  Result<verifier::VerificationResponse> answer_;
};

timestamp::TimePoint At(int seconds) {
  return timestamp::TimePoint(std::chrono::seconds(1700000000 + seconds));  // 2023-11-14T22:13:20Z
}

// A contract address goes in only together with a transaction: Stamp("db", At(0)) has neither,
// Stamp("ethereum", At(5), "0xT1") has 0xC and 0xT1.
timestamp::Timestamp Stamp(std::string storage, timestamp::TimePoint date, std::string tx = "") {
  return {"0xfile", "0xclaim", date, timestamp::Storage{std::move(storage), tx.empty() ? "" : "0xC", std::move(tx)}};
}

// Claim and Issuer keep their defaults; tests that need them set them on the returned event.
verifier::Event MakeEvent(std::string scope, bool on_blockchain, timestamp::Timestamps stamps = {}) {
  verifier::Event e;
  e.Scope = std::move(scope);
  e.OnBlockchain = on_blockchain;
  e.Timestamps = std::move(stamps);
  return e;
}

// An event whose claim has a schema the claim hash does not know.
verifier::Event UnhashableEvent(std::string scope, bool on_blockchain) {
  verifier::Event e = MakeEvent(std::move(scope), on_blockchain);
  // Parsing accepts the unknown context, so the failure comes later, when Verify asks for the
  // claim's hash.
  e.Claim = *claims::claim::Claim::FromJSON(json{{"@context", "urn:unknown"}});
  return e;
}

// Run builds a new chain and a new Service for each answer, while the fake service and the
// document last for the whole test. Routes and journal entries therefore carry over from one Run
// to the next unless a test clears them.
struct ResultFixture : ::testing::Test {
  fake::FakeService service{{Base::Api}};
  std::string document = testing::ProcessedPdf();
  std::shared_ptr<ScriptedChain> chain;

  Service With(Result<verifier::VerificationResponse> answer) {
    // The fixture shares ownership of the chain, so a test can read what was asked after the
    // Service is gone.
    chain = std::make_shared<ScriptedChain>(std::move(answer));
    ServiceParts parts;
    auto processor = pdf::processor::NewProcessor();
    EXPECT_TRUE(processor.has_value());
    parts.pdfProcessor = *std::move(processor);
    parts.verifier = chain;
    // The issuer image look-up goes through this fetcher, which is why it shows up in the fake
    // service's journal although the chain itself is scripted.
    parts.apiFetcher = *claims::timestamp::api::NewFetcher(service.Url(Base::Api), "Bearer server");
    return NewCmdService(std::move(parts));
  }

  Result<FileVerificationRepresentation> Run(Result<verifier::VerificationResponse> answer) {
    return With(std::move(answer)).Verify(Context(), testing::WithDocument(document));
  }
};

// The real document hash goes into the chain, and the scripted "0xfile" comes out of it. Keeping
// the two different shows which one a later step uses.
TEST_F(ResultFixture, AsksTheChainWithTheDocumentsHashAndClaimKey) {
  verifier::VerificationResponse response;
  response.FileHash = "0xfile";
  ASSERT_TRUE(Run(response).has_value());
  EXPECT_EQ(chain->asked_hash, "0x" + encoding::HexEncode(crypto::Keccak256(std::string_view(document))));
  // The key is the text of the metadata's claim private key: 64 hex digits.
  ASSERT_EQ(chain->asked_key.size(), 64u);
  EXPECT_TRUE(encoding::HexDecode(chain->asked_key).has_value());
}

// Only the chain's ErrInvalid means that nothing is registered. Another error has to reach the
// caller unchanged, or an outage would pass for a missing registration.
TEST_F(ResultFixture, ChainFailures) {
  auto none = Run(Fail(verifier::ErrInvalid));
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error() == ErrNoRegistrationFound);

  const Err outage = Err::New("unable to fetch timestamps: unauthorized");
  auto failed = Run(Fail(outage));
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error() == outage);
}

// The first revoke event decides: on the chain it gives "revoked", otherwise "revoking", whatever
// stands after it or in the response's own flag. Without a revoke event, one event or the response
// being on the chain is enough for "registered". In the case of the first revocation, the events
// are revoke (off), register (on), revoke (on), and the walk stops at the first with "revoking".
TEST_F(ResultFixture, RegistrationStatus) {
  struct Case {
    const char* name;
    bool response_on_blockchain;
    std::vector<verifier::Event> events;
    std::string status;
  } cases[] = {
      {"nothing on the chain", false, {MakeEvent("register", false), MakeEvent("register", false)}, "registering"},
      {"an event on the chain", false, {MakeEvent("register", false), MakeEvent("register", true)}, "registered"},
      {"the response on the chain", true, {MakeEvent("register", false)}, "registered"},
      {"revocation on the chain", false, {MakeEvent("register", true), MakeEvent("revoke", true)}, "revoked"},
      {"revocation not yet on the chain", true, {MakeEvent("register", true), MakeEvent("revoke", false)}, "revoking"},
      {"the first revocation ends the walk",
       false,
       {MakeEvent("revoke", false), MakeEvent("register", true), MakeEvent("revoke", true)},
       "revoking"},
      {"an event left out still counts",
       false,
       {MakeEvent("register", false), UnhashableEvent("revoke", true)},
       "revoked"},
  };
  for (const auto& c : cases) {
    verifier::VerificationResponse response;
    response.OnBlockchain = c.response_on_blockchain;
    response.FileHash = "0xfile";
    // The last case has an event that is missing from the result because its claim cannot be
    // hashed; its revocation must still set the status, so the status is taken from the chain's
    // events.
    response.Events = verifier::Events(c.events.begin(), c.events.end());
    auto result = Run(response);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_EQ(result->File.Status, c.status) << c.name;
    // The reported hash is the one in the chain's answer, not the hash that Verify computed from
    // the document.
    EXPECT_EQ(result->File.Hash, "0xfile") << c.name;
  }
}

// One event that cannot be hashed costs only itself: Verify still succeeds and returns the other.
TEST_F(ResultFixture, EventWhoseClaimHashFailsIsLeftOutAndLogged) {
  verifier::VerificationResponse response;
  response.Events = {MakeEvent("register", false), UnhashableEvent("register", false)};
  // Has to exist before Run, since the message is written while Verify works.
  test_support::LogCapture logs;
  auto result = Run(response);
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  ASSERT_EQ(result->Events.size(), 1u);
  EXPECT_EQ(result->Events[0].Ref, "");
  EXPECT_NE(logs.Text().find("unable to calculate claim hash for event"), std::string::npos) << logs.Text();
}

// The db timestamp gives the date wherever it stands in the list. If it is missing or its date is
// zero, the first timestamp steps in: At(60) is 22:14:20. A date that is still zero is left out of
// the JSON instead of being written as a zero time.
TEST_F(ResultFixture, EventDates) {
  struct Case {
    const char* name;
    timestamp::Timestamps stamps;
    std::string date;  // "" for none
  } cases[] = {
      {"the db timestamp's date", {Stamp("ethereum", At(60), "0xT"), Stamp("db", At(0))}, "2023-11-14T22:13:20Z"},
      {"db date zero: the first timestamp's",
       {Stamp("ethereum", At(60), "0xT"), Stamp("db", timestamp::kZeroTime)},
       "2023-11-14T22:14:20Z"},
      {"no db timestamp: the first", {Stamp("ethereum", At(1), "0xT")}, "2023-11-14T22:13:21Z"},
      {"all dates zero", {Stamp("db", timestamp::kZeroTime)}, ""},
      {"no timestamps", {}, ""},
  };
  for (const auto& c : cases) {
    verifier::VerificationResponse response;
    response.Events = {MakeEvent("register", false, c.stamps)};
    auto result = Run(response);
    ASSERT_TRUE(result.has_value()) << c.name;
    ASSERT_EQ(result->Events.size(), 1u) << c.name;
    // Checked on the JSON, because the rule is about the key being absent, not about a value.
    const json event = json::parse(ToJson(result->Events[0]).dump());
    if (c.date.empty()) {
      EXPECT_FALSE(event.contains("date")) << c.name << ": " << event.dump();
    } else {
      EXPECT_EQ(event["date"], c.date) << c.name;
    }
  }
}

// The entry takes its hash and its date from the same timestamp: 0xT1 with At(5), which is
// 22:13:25, not the db date and not 0xT2. The second event is flagged as on the chain but has no
// ethereum timestamp, so it gets no entry.
TEST_F(ResultFixture, BlockchainEntryComesFromTheFirstEthereumTimestamp) {
  verifier::VerificationResponse response;
  response.Events = {
      MakeEvent("register", true,
                {Stamp("db", At(0)), Stamp("ethereum", At(5), "0xT1"), Stamp("ethereum", At(9), "0xT2")}),
      MakeEvent("register", true, {Stamp("db", At(0)), Stamp("bitcoin", At(5), "0xB")})};
  auto result = Run(response);
  ASSERT_TRUE(result.has_value());
  const json events = json::parse(ToJson(*result).dump())["events"];
  EXPECT_EQ(
      events[0]["on_blockchain"],
      (json{{"type", "ethereum"}, {"contract_address", "0xC"}, {"tx_hash", "0xT1"}, {"date", "2023-11-14T22:13:25Z"}}));
  EXPECT_FALSE(events[1].contains("on_blockchain"));
  // An event's signature is always written, empty or not.
  EXPECT_EQ(events[1]["signature"], json::object());
}

// issuer_verified and issuer_title are written even without an issuer, while name, address and
// image are left out. Comparing the dumped text also fixes the order of the keys.
TEST_F(ResultFixture, WithoutEventsNoIssuerFieldsAndNoImageLookUp) {
  verifier::VerificationResponse response;
  response.FileHash = "0xfile";
  response.Verified = true;
  auto result = Run(response);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(ToJson(*result).dump(),
            R"({"issuer_verified":false,"issuer_title":"","verified":true,"on_blockchain":false,)"
            R"("file":{"hash":"0xfile","status":"registering"},"encrypted":false})");
  EXPECT_TRUE(service.Journal().empty());
}

// The issuer comes without an image, so Verify asks the service's record for one. The image is
// optional: neither an unknown file nor a failed look-up makes Verify fail, and only the failed
// one is logged.
TEST_F(ResultFixture, IssuerImageLookUp) {
  claims::identity::Identity without_image;
  without_image.ID = "0xIssuer";
  without_image.Name = "Issuer";
  verifier::VerificationResponse response;
  // This hash, not the document's, ends up in the path of the look-up, /file/0xfile/verify.
  response.FileHash = "0xfile";
  response.Events = {MakeEvent("register", false)};
  response.Events[0].Issuer = without_image;

  struct Case {
    const char* name;
    Answer answer;
    std::string image;
    bool logged;
  } cases[] = {
      {"from the record", Answer::Json(200, R"({"issuer_img":"https://img.example/i.png","file":{"hash":"0xfile"}})"),
       "https://img.example/i.png", false},
      {"unknown file", Answer::Status(404), "", false},
      {"failed look-up", Answer::Text(503, "busy"), "", true},
  };
  for (const auto& c : cases) {
    // The cases share one fake service. Without clearing the journal, the count of one request
    // below would fail from the second case on.
    service.ClearRoutes();
    service.ClearJournal();
    service.On(Base::Api, "GET", "/file/0xfile/verify", c.answer);
    // A new capture for each case, so that a message from an earlier case cannot count for this
    // one.
    test_support::LogCapture logs;
    auto result = Run(response);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_EQ(result->IssuerImg, c.image) << c.name;
    EXPECT_EQ(result->IssuerAddress, "0xIssuer") << c.name;
    EXPECT_EQ(result->IssuerName, "Issuer") << c.name;
    // One request even after the 503: a failed look-up is not tried again.
    EXPECT_EQ(service.Requests(Base::Api, "GET", "/file/0xfile/verify").size(), 1u) << c.name;
    // Compares both ways, so a message that should not be there fails the case as well.
    EXPECT_EQ(logs.Text().find("unable to fetch issuer image") != std::string::npos, c.logged) << c.name;
  }
}

}  // namespace
}  // namespace norvanta::operations
