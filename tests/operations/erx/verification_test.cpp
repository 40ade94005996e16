// Verification of a presented link against the fake service: signature, hash check, log checks
// and the state that the events that still count give.
#include "operations/erx/verification.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "fake/fake_service.hpp"
#include "operations/erx/chmed.hpp"
#include "operations/erx/signed_link.hpp"
#include "platform/config/config.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/json/decode.hpp"
#include "support/erx_test_support.hpp"
#include "support/external_tool.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations::erx {
namespace {

using namespace norvanta::erx_test;
using fake::Answer;
using fake::Base;

// Tests how a presented link is verified and what state the events lead to. The first tests call
// the event functions directly with unsigned events from Ev. The fixture then builds a complete
// case: a signed three-event log in the fake storage, the matching detail, the service keys and
// the root certificate. Each later test replaces single answers through Store or Detail before
// calling Verify. Hash, version and log content must agree between the two, so a test that changes
// one has to decide what happens to the other.
Event Ev(std::string id, std::string type, std::string actor, std::string cancels = {}, int day = 1) {
  Event e;
  e.ID = std::move(id);
  e.Type = std::move(type);
  e.Actor = std::move(actor);
  e.EventData.EventID = std::move(cancels);
  e.Timestamp = json::Time(json::Time::TimePoint(std::chrono::seconds(UTC(2025, 3, day))));
  return e;
}

// Reduced to ids in sequence, so comparing the lists also checks the order of the events.
std::vector<std::string> Ids(const std::vector<Event>& events) {
  std::vector<std::string> ids;
  for (const auto& e : events) ids.push_back(e.ID);
  return ids;
}

TEST(EffectiveEvents, CancellationsByTheSameActorCountInTurn) {
  Context ctx;
  test_support::LogCapture logs;
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> effective;
    const char* logged;
  };
  // Whether an event counts depends on the cancels after it. In the third case C3 removes C2, so
  // C1 counts again and A drops out, which leaves C1 and C3. A cancel by another actor, or one in
  // a loop, removes nothing, and both events remain.
  const Case cases[] = {
      {"cancel", {Ev("A", "revoke", "X"), Ev("C1", "cancel", "X", "A")}, {"C1"}, ""},
      {"cancelled cancel revives",
       {Ev("A", "revoke", "X"), Ev("C1", "cancel", "X", "A"), Ev("C2", "cancel", "X", "C1")},
       {"A", "C2"},
       ""},
      {"cancelled revival cancels again",
       {Ev("A", "revoke", "X"), Ev("C1", "cancel", "X", "A"), Ev("C2", "cancel", "X", "C1"),
        Ev("C3", "cancel", "X", "C2")},
       {"C1", "C3"},
       ""},
      {"other actor cannot cancel",
       {Ev("A", "revoke", "X"), Ev("C1", "cancel", "Y", "A")},
       {"A", "C1"},
       "found malformed cancellation event"},
      {"loop",
       {Ev("C1", "cancel", "X", "C2"), Ev("C2", "cancel", "X", "C1")},
       {"C1", "C2"},
       "cancellation events loop detected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(calculateEffectiveEvents(ctx, c.events)), c.effective);
    // The capture spans all cases, so its text adds up. The two expected messages differ, which
    // keeps one case from satisfying the other. An empty string means the log isn't checked.
    if (*c.logged != 0) {
      EXPECT_NE(logs.Text().find(c.logged), std::string::npos);
    }
  }
}

TEST(EffectiveEvents, LongChainOfCancels) {
  // Each cancel names the one before it: every second event counts, without deep recursion.
  Context ctx;
  std::vector<Event> events = {Ev("e0", "revoke", "X")};
  for (int i = 1; i <= 200000; ++i) {
    events.push_back(Ev("e" + std::to_string(i), "cancel", "X", "e" + std::to_string(i - 1)));
  }
  // The slice holds e199997 to e200000. The last one counts and cancels e199999, so e199998 counts
  // and cancels e199997. The target of e199997 lies outside the slice, which must do no harm.
  auto effective = calculateEffectiveEvents(ctx, std::vector<Event>(events.end() - 4, events.end()));
  EXPECT_EQ(Ids(effective), (std::vector<std::string>{"e199998", "e200000"}));
  auto all = calculateEffectiveEvents(ctx, events);
  // The even numbers from 0 to 200000 remain, which makes 100001 events.
  ASSERT_EQ(all.size(), 100001u);
  EXPECT_EQ(all.front().ID, "e0");
}

TEST(VerificationResult, StateFollowsTheEventsInOrder) {
  EPrescriptionVerificationRepresentation r;
  Event partial = Ev("P", "partial_dispense", "ph", {}, 5);
  partial.Dispenses = {{"m1", 2, "", 0}, {"m2", 1, "s2", 3}};
  // The unlock clears the earlier lock, and the second revoke replaces the first, so actor b and
  // day 4 are expected below.
  r.updateFromEventsHistory(std::vector<Event>{Ev("L", "lock", "a", {}, 1), Ev("U", "unlock", "a", {}, 2),
                                               Ev("R1", "revoke", "a", {}, 3), Ev("R2", "revoke", "b", {}, 4), partial,
                                               Ev("F", "full_dispense", "ph", {}, 6)});
  auto j = ToJson(r);
  EXPECT_FALSE(j.contains("locked_at"));
  EXPECT_EQ(j["revoked_by"], "b");
  EXPECT_EQ(j["revoked_at"], "2025-03-04T00:00:00Z");
  EXPECT_EQ(j["dispensed"], true);
  // One partial dispense of two medicines gives two entries that share its actor and time. The
  // zero substitute_id_type of m1 is left out. The dumped text is compared, so the order of the
  // members counts too.
  EXPECT_EQ(j["partial_dispensations"].dump(),
            R"([{"amount":2,"timestamp":"2025-03-05T00:00:00Z","dispensed_by":"ph","medicine_id":"m1"},)"
            R"({"amount":1,"timestamp":"2025-03-05T00:00:00Z","dispensed_by":"ph","medicine_id":"m2",)"
            R"("substitute_id_type":3}])");
  // The three checks start as false. Applying events alone doesn't set them, since that is the
  // work of VerifyERx.
  EXPECT_EQ(j["tampering_detection_result"].dump(),
            R"({"prescription_url_valid":false,"prescription_hash_check_passed":false,"logs_check_passed":false})");
}

class VerifyERxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = FakeServiceClient(fake_);

    root_key_ = NewECKey();
    root_ = MakeCert({.common_name = "Root", .ca = true}, root_key_, nullptr, nullptr);
    leaf_key_ = NewECKey();
    leaf_ = MakeCert({.common_name = "Signer", .serial = 2}, leaf_key_, root_, root_key_);
    service_key_ = NewECKey();

    auto gz = test_support::RunTool({"gzip", "-c"}, R"({"Id":"rx-1","Patient":{"FName":"Anna"}})");
    text_ = "CHMED16A1" + test_support::RunTool({"base64", "-w0"}, gz.output).output;
    events_ = {Ev("e1", "create", "doc", {}, 1), Ev("e2", "lock", "doc", {}, 2), Ev("e3", "revoke", "doc", {}, 3)};
    // Ties the log to the prescription text. It has to be set before signing, like the lock reason
    // below.
    events_[0].PrescriptionHash = ContentHash(text_);
    events_[1].LockReason = "patient asked";
    ChainAndSign(events_, {leaf_}, leaf_key_);

    // The first key can't be parsed and must be passed over, so that the good key after it still
    // verifies the link.
    fake_.On(
        Base::Api, "GET", "/eprescription/keys",
        Answer::Json(200, nlohmann::json::array({{{"key", "garbage"}}, {{"key", PublicKeyPEM(service_key_)}}}).dump()));
    fake_.On(Base::Api, "GET", "/eprescription/.well-known/event-signing-root-keys.json",
             Answer::Json(200, nlohmann::json{{"data", {PEM(root_)}}}.dump()));
    Store(events_, "3");
    // Hash and version repeat what Store has just served. If either differed, the log check would
    // fail.
    Detail(events_.back().ChainHash, "3", R"({"locked":true,"lock_reason":"patient asked"})");
  }

  // Serves each event as its own chunk, with the version in the response header. A new call
  // replaces the earlier answer, so tests can change the log midway.
  void Store(const std::vector<Event>& events, std::string version) {
    std::string body;
    for (const auto& e : events) body += Chunk(ToJson(e).dump());
    Answer answer{200, {{"Nvta-Version", version}}, body};
    fake_.On(Base::Store, "GET", "/bucket/eprescription/document/rx-1", answer);
  }
  // The data argument is inserted as raw JSON, so it must be a complete object. The hash and
  // version are placed between quotes.
  void Detail(std::string last_hash, std::string version, std::string data) {
    fake_.On(Base::Api, "GET", "/eprescription/rx-1",
             Answer::Json(200, R"({"events":[],"data":)" + data + R"(,"last_event_hash":")" + last_hash +
                                   R"(","version":")" + version + R"("})"));
  }

  // A link signed by the service key over the digest `digest` of the payload.
  std::string Link(crypto::Digest256 (*digest)(std::string_view) = hashSHA256) {
    std::string signer = "Dr. Anna Muster";
    std::string t = "1735689600";
    // The digest covers content hash, signer and time joined without separators. The time must be
    // the same number that is passed to generateSignedERx below, or the signature would not fit
    // the link.
    auto d = digest(ContentHash(text_) + signer + t);
    std::string sig = SignDigestDER(service_key_, std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    return generateSignedERx("https://erx.example", text_, encoding::HexEncode(encoding::AsBytes(sig)), signer,
                             1735689600);
  }

  Result<EPrescriptionVerificationRepresentation> Verify(const std::string& link) {
    std::istringstream in(link);
    return VerifyERx(ctx_, {client_.get(), fake_.Url(Base::Store), nullptr}, in, 0);
  }

  Context ctx_;
  fake::FakeService fake_;
  std::shared_ptr<api::Client> client_;
  Key root_key_, leaf_key_, service_key_;
  Cert root_, leaf_;
  std::string text_;
  std::vector<Event> events_;
};

TEST_F(VerifyERxTest, IntactPrescriptionIsValid) {
  // Links signed over either digest, SHA-256 or Keccak-256, have to verify.
  for (auto digest : {hashSHA256, hashKeccak256}) {
    auto r = Verify(Link(digest));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->Valid) << ToJson(r->TamperingDetectionResult).dump();
    EXPECT_EQ(r->PrescriptionId, "rx-1");
    EXPECT_EQ(r->IssuedBy, "Dr. Anna Muster");
    EXPECT_EQ(r->IssuedAt.UnixSeconds(), 1735689600);
    // The prescription is revoked and locked and still Valid: that flag reports the outcome of the
    // tampering checks, not whether the prescription can still be used.
    EXPECT_TRUE(r->Revoked);
    EXPECT_TRUE(r->Locked);
    EXPECT_EQ(r->LockReason, "patient asked");
    EXPECT_EQ(r->Events.size(), 3u);
  }
}

TEST_F(VerifyERxTest, FindingsShowInTheResult) {
  // A creation event for another prescription text: the hash check fails.
  auto create = events_;
  create[0].PrescriptionHash = "0x" + std::string(64, '0');
  // Signed again after the change and served with the matching detail, so the log is intact and
  // only the comparison with the prescription text fails.
  ChainAndSign(create, {leaf_}, leaf_key_);
  Store(create, "3");
  Detail(create.back().ChainHash, "3", "{}");
  auto mismatch = Verify(Link());
  ASSERT_TRUE(mismatch) << mismatch.error().Text();
  EXPECT_FALSE(mismatch->Valid);
  EXPECT_FALSE(mismatch->TamperingDetectionResult.ERxHashCheckPassed);
  EXPECT_TRUE(mismatch->TamperingDetectionResult.LogsCheckPassed);

  // A changed byte in a stored event: the log check fails.
  Detail(events_.back().ChainHash, "3", "{}");
  events_[1].ActorName = "changed";
  Store(events_, "3");
  auto tampered = Verify(Link());
  ASSERT_TRUE(tampered) << tampered.error().Text();
  EXPECT_FALSE(tampered->Valid);
  EXPECT_TRUE(tampered->TamperingDetectionResult.ERxSignatureValid);
  EXPECT_FALSE(tampered->TamperingDetectionResult.LogsCheckPassed);
  EXPECT_NE(tampered->TamperingDetectionResult.LogsCheckMessage.find("recomputed chain hash"), std::string::npos);

  // A signature by an unknown key.
  std::string link = Link();
  // Swaps the last character of the link for a different digit whatever it was, which alters the
  // signature at its end. Verify still returns a result, with the finding inside it, and not an
  // error.
  link.back() = link.back() == '0' ? '1' : '0';
  auto forged = Verify(link);
  ASSERT_TRUE(forged);
  EXPECT_FALSE(forged->TamperingDetectionResult.ERxSignatureValid);
}

TEST_F(VerifyERxTest, UnknownPrescriptionHasNoEvents) {
  fake_.On(Base::Store, "GET", "/bucket/eprescription/document/rx-1", Answer::Status(404));
  // Missing storage counts as an empty log. The detail has to report an empty hash as well, since
  // a reported chain without events would be tampering.
  Detail("", "", "{}");
  auto r = Verify(Link());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE(r->Valid);
  EXPECT_TRUE(r->Events.empty());
}

TEST_F(VerifyERxTest, HiddenLockReasonsAreRedactedAndNotLogged) {
  // The stored lock event still has its reason, but this detail gives none, which makes the reason
  // hidden.
  Detail(events_.back().ChainHash, "3", R"({"locked":false})");
  test_support::LogCapture logs;
  auto r = Verify(Link());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Events[1].LockReason, "");
  // Checked on the whole JSON, so the reason can't slip out through another member than the
  // event's own.
  EXPECT_EQ(ToJson(*r).dump().find("patient asked"), std::string::npos);
  EXPECT_NE(logs.Text().find("Redacting lock/unlock reasons"), std::string::npos);
  EXPECT_EQ(logs.Text().find("patient asked"), std::string::npos);
  // Skips the nine characters of "CHMED16A1" and looks for the first 20 of the encoded content,
  // which must not be logged either.
  EXPECT_EQ(logs.Text().find(text_.substr(9, 20)), std::string::npos);
}

}  // namespace
}  // namespace norvanta::operations::erx
