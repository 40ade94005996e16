// The log authenticity check over a four-event log signed with a test PKI: it passes as made,
// and each kind of tampering or refused signature gives the answer it should.
#include "operations/erx/event_authenticity.hpp"

#include <gtest/gtest.h>

#include "operations/erx/event_chain.hpp"
#include "platform/result/result.hpp"
#include "support/erx_test_support.hpp"

namespace norvanta::operations::erx {
namespace {

using namespace norvanta::erx_test;

// Checks the authenticity of an event log against certificates and keys created for each test. The
// fixture makes a root, an intermediate and a leaf, then chains and signs four events with the
// leaf key. Tests copy those events, change them, and pass them with a matching or deliberately
// stale PrescriptionDetail to the check. The order of changes matters: a change before Chain gives
// a properly signed log, and one after it gives a log whose hashes or signatures no longer fit.
// Findings of tampering are told apart from signature and certificate errors by
// ErrERxTamperingDetected.
json::Time At(int year, int month, int day) {
  return json::Time(json::Time::TimePoint(std::chrono::seconds(UTC(year, month, day))));
}

class EventLogAuthenticity : public ::testing::Test {
 protected:
  void SetUp() override {
    root_key_ = NewECKey();
    // The root gets no issuer. The certificates after it are made in issuing order, since each
    // needs its issuer's certificate and key.
    root_ = MakeCert({.common_name = "Test Event Root", .ca = true}, root_key_, nullptr, nullptr);
    intermediate_key_ = NewECKey();
    intermediate_ = MakeCert({.common_name = "Test Event Intermediate", .ca = true, .serial = 2}, intermediate_key_,
                             root_, root_key_);
    leaf_key_ = NewECKey();
    leaf_ = MakeCert({.common_name = "Test Event Signer", .extended_key_usage = "serverAuth", .serial = 3}, leaf_key_,
                     intermediate_, intermediate_key_);
    events_ = {MakeEvent("e1", "create", At(2025, 3, 1)), MakeEvent("e2", "partial_dispense", At(2025, 3, 2)),
               MakeEvent("e3", "lock", At(2025, 3, 3)), MakeEvent("e4", "full_dispense", At(2025, 3, 4))};
    // These fields give the hashes varied content: a prescription hash, a dispense and a reason
    // with characters that some JSON writers escape.
    events_[0].PrescriptionHash = "0x" + std::string(64, 'a');
    events_[1].Dispenses = {{"med-1", 2, "", 0}};
    events_[2].LockReason = "checking <dose> & interactions";
    // Chaining comes last because the hashes and signatures cover the fields set above.
    Chain(events_);
  }

  // The event has no signature or hash yet. Until Chain runs it looks like one written before
  // tamper-proofing, which EdgeCases relies on.
  Event MakeEvent(std::string id, std::string type, json::Time at) {
    Event e;
    e.ID = std::move(id);
    e.Type = std::move(type);
    e.Reference = "ref-" + e.ID;
    e.Timestamp = at;
    e.Actor = "pharmacy-1";
    e.ActorName = "Apotheke Zürich";
    e.Cancellable = true;
    return e;
  }

  // The signing key is leaf_key_ whatever chain is given, so a replacement leaf certificate has to
  // be issued for that key or the signature itself would fail. The default chain lists the leaf
  // first, then its issuer.
  void Chain(std::vector<Event>& events, std::vector<Cert> chain = {}) {
    if (chain.empty()) chain = {leaf_, intermediate_};
    ChainAndSign(events, chain, leaf_key_);
  }

  // Plays the service's view of the log: the chain hash of the newest event and version "4", which
  // equals the default storage version in Check. Pass the original events here to keep that view
  // fixed while the stored log changes.
  api::PrescriptionDetail Detail(const std::vector<Event>& events) const {
    api::PrescriptionDetail d;
    d.LastEventHash = events.empty() ? "" : events.back().ChainHash;
    d.Version = "4";
    return d;
  }

  // The version argument stands for the storage side and detail.Version for the API side. The
  // fetcher hands out only the root, so an intermediate must come from the event's own chain, and
  // it counts its calls for the tests.
  Status Check(const std::vector<Event>& events, const api::PrescriptionDetail& detail,
               const Certificate* replacement = nullptr, std::string version = "4") {
    RootCertificatesFetcher fetch = [this](const Context&) -> Result<std::vector<std::string>> {
      ++root_fetches_;
      return std::vector<std::string>{PEM(root_)};
    };
    return checkEventAuthenticityAndIntegrity(ctx_, fetch, "rx-1", version, events, detail, replacement);
  }

  Context ctx_;
  Key root_key_, intermediate_key_, leaf_key_;
  Cert root_, intermediate_, leaf_;
  std::vector<Event> events_;
  int root_fetches_ = 0;
};

TEST_F(EventLogAuthenticity, SignedChainedLogPasses) {
  auto status = Check(events_, Detail(events_));
  EXPECT_TRUE(status) << status.error().Text();
  // The roots are fetched once for the whole log, not once per event.
  EXPECT_EQ(root_fetches_, 1);
}

TEST_F(EventLogAuthenticity, TamperingFindings) {
  struct Case {
    const char* name;
    std::function<void(std::vector<Event>&, api::PrescriptionDetail&, std::string&)> change;
    const char* finding;
  };
  // Nothing is chained again after a change. For the dropped event, the recomputed chain ends at
  // e3 while the detail still names the hash of e4, so the two differ.
  const Case cases[] = {
      {"changed byte in event 2", [](auto& ev, auto&, auto&) { ev[1].Dispenses[0].Amount = 3; },
       "recomputed chain hash"},
      {"events 2 and 3 swapped", [](auto& ev, auto&, auto&) { std::swap(ev[1], ev[2]); }, "recomputed chain hash"},
      {"newest event dropped", [](auto& ev, auto&, auto&) { ev.pop_back(); }, "recomputed chain hash"},
      {"storage version differs",
       [](auto&, auto& d, auto& version) {
         version = "7";
         d.Version = "8";
       },
       "latest event version from storage \"7\" does not match version from API \"8\""},
      {"server report",
       [](auto&, auto& d, auto&) { d.TamperingReport = api::TamperingReport{"", "", "chain broken at e2"}; },
       "the server detected that the prescription has been tampered with: \"chain broken at e2\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = events_;
    // The detail is built from the untouched events_, so it keeps the hash of the original log
    // whatever the case does to the copy.
    auto detail = Detail(events_);
    std::string version = "4";
    c.change(events, detail, version);
    auto status = Check(events, detail, nullptr, version);
    ASSERT_FALSE(status);
    EXPECT_TRUE(errors::Is(status.error(), ErrERxTamperingDetected)) << status.error().Text();
    EXPECT_NE(status.error().Text().find(c.finding), std::string::npos) << status.error().Text();
    // The sentinel's text closes the message, after the specific finding.
    EXPECT_TRUE(status.error().Text().ends_with(": eRx tampering detected"));
  }
}

TEST_F(EventLogAuthenticity, NewestEventWhoseSignatureCoversAnotherPayloadIsTampering) {
  // A newest event re-chained by someone who can sign, but whose signature payload is stale.
  auto events = events_;
  // The old signature is saved before Actor changes and put back after Chain, so it is a genuine
  // signature over the former payload. ChainHash must then be computed again because it covers the
  // signature. Without that step the recomputed chain hash would differ from the one in the
  // detail, which is another finding than the one tested here.
  std::string old_signature = events[3].Signature;
  events[3].Actor = "someone-else";
  Chain(events);
  events[3].Signature = old_signature;
  events[3].ChainHash = *events[3].hashForVerification();
  auto status = Check(events, Detail(events));
  ASSERT_FALSE(status);
  EXPECT_TRUE(errors::Is(status.error(), ErrERxTamperingDetected));
  EXPECT_NE(status.error().Text().find("does not match its signature payload"), std::string::npos);
}

TEST_F(EventLogAuthenticity, RefusedSignaturesEndTheCheck) {
  // The forged signatures carry the event's correct payload hash, so a refusal can't be blamed on
  // the payload.
  auto payload_of = [](const Event& e) { return *e.hashToSignaturePayload(); };
  struct Case {
    const char* name;
    std::function<std::string(const Event&)> signature;
    const char* error;
  };
  const Case cases[] = {
      {"alg none, empty signature",
       [&](const Event& e) { return MakeJWS("none", {leaf_, intermediate_}, payload_of(e), [](auto) { return ""; }); },
       "the signature for event with id \"e2\" is unsigned"},
      {"alg none with signature bytes",
       [&](const Event& e) {
         return MakeJWS("none", {leaf_, intermediate_}, payload_of(e), [](auto) { return std::string("x"); });
       },
       "JWS algorithm \"none\" is refused"},
      {"HS256 keyed with the certificate",
       [&](const Event& e) {
         // The HMAC key is the leaf's public key as PEM, which is no secret. The refusal therefore
         // has to rest on the algorithm name, not on whether the bytes match.
         return MakeJWS("HS256", {leaf_, intermediate_}, payload_of(e),
                        [&](std::string_view in) { return HMACSHA256(PublicKeyPEM(leaf_key_), in); });
       },
       "JWS algorithm \"HS256\" is refused"},
      {"ES384 named for a P-256 key",
       [&](const Event& e) {
         // The signature is a real ES256 one and only the header says ES384. The mismatch between
         // name and curve must be reported.
         return MakeJWS("ES384", {leaf_, intermediate_}, payload_of(e),
                        [&](std::string_view in) { return SignES256(leaf_key_, in); });
       },
       "does not fit the key's curve"},
      {"signed by another key",
       [&](const Event& e) {
         // The certificates are in order here, but the signature comes from a key that none of
         // them names.
         Key other = NewECKey();
         return MakeJWS("ES256", {leaf_, intermediate_}, payload_of(e),
                        [&](std::string_view in) { return SignES256(other, in); });
       },
       "does not verify"},
      {"no certificate chain",
       [&](const Event& e) {
         return MakeJWS("ES256", {}, payload_of(e), [&](std::string_view in) { return SignES256(leaf_key_, in); });
       },
       "carries no certificate chain"},
      {"empty signature with a parent hash", [](const Event&) { return std::string(); },
       "could not parse event signature"},
  };
  // The last case shows that once a log has begun to be chained, a later event without a signature
  // is an error and is not treated as an old event.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto events = events_;
    // Only the signature of e2 is replaced, and the hashes that cover it stay as they were. The
    // recomputed chain would thus differ too, so expecting no tampering error below also fixes the
    // precedence: signature errors are reported first.
    events[1].Signature = c.signature(events[1]);
    auto status = Check(events, Detail(events));
    ASSERT_FALSE(status);
    EXPECT_FALSE(errors::Is(status.error(), ErrERxTamperingDetected)) << status.error().Text();
    EXPECT_NE(status.error().Text().find(c.error), std::string::npos) << status.error().Text();
  }
}

TEST_F(EventLogAuthenticity, CertificateIsCheckedAtTheEventTime) {
  // Valid in 2020 only: expired today, but valid when the events happened.
  Cert old_leaf =
      MakeCert({.common_name = "Old Signer", .not_before = UTC(2020, 1, 1), .not_after = UTC(2021, 1, 1), .serial = 4},
               leaf_key_, intermediate_, intermediate_key_);
  auto events = events_;
  // The times move before Chain runs because the signatures cover them. June 2020 lies inside the
  // certificate's validity, and all four events may share one time.
  for (auto& e : events) e.Timestamp = At(2020, 6, 1);
  Chain(events, {old_leaf, intermediate_});
  auto at_event_time = Check(events, Detail(events));
  EXPECT_TRUE(at_event_time) << at_event_time.error().Text();

  // The same certificate for events after it expired.
  events = events_;
  // These events date from March 2025, after the certificate's end in January 2021.
  Chain(events, {old_leaf, intermediate_});
  auto expired = Check(events, Detail(events));
  ASSERT_FALSE(expired);
  // An expired certificate is a verification error and does not count as evidence of tampering.
  EXPECT_FALSE(errors::Is(expired.error(), ErrERxTamperingDetected));
  EXPECT_NE(expired.error().Text().find("could not verify certificate"), std::string::npos);
  EXPECT_NE(expired.error().Text().find("expired"), std::string::npos) << expired.error().Text();
}

TEST_F(EventLogAuthenticity, ChainsOutsideTheRootsOrWithoutServerUseFail) {
  // Both leaf certificates below are issued for leaf_key_, the key Chain signs with. The
  // signatures therefore fit, and only the certificate path or its permitted use can fail.
  Key stranger_key = NewECKey();
  Cert stranger = MakeCert({.common_name = "Stranger Root", .ca = true, .serial = 9}, stranger_key, nullptr, nullptr);
  Cert foreign_leaf = MakeCert({.common_name = "Foreign", .serial = 10}, leaf_key_, stranger, stranger_key);
  Cert client_only = MakeCert({.common_name = "Client", .extended_key_usage = "clientAuth", .serial = 11}, leaf_key_,
                              intermediate_, intermediate_key_);
  // The first chain leads to an issuer that is not among the fetched roots. The second reaches the
  // root, but its leaf is limited to client authentication.
  for (const auto& chain : {std::vector<Cert>{foreign_leaf}, std::vector<Cert>{client_only, intermediate_}}) {
    auto events = events_;
    Chain(events, chain);
    auto status = Check(events, Detail(events));
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().Text().find("could not verify certificate"), std::string::npos) << status.error().Text();
  }
}

TEST_F(EventLogAuthenticity, MatchingIntermediateIsCheckedAsTheBuiltInOne) {
  // An entry with the built-in certificate's subject and key identifiers, but another key and
  // signature, stands for the built-in one; with another subject key id it is used unchanged.
  Key other_key = NewECKey();
  // Reads the subject key id as colon-separated hex, the form MakeCert takes. The pointer belongs
  // to the certificate, so it must not be freed or outlive it.
  auto ski = [](const Cert& c) {
    const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(c.get());
    return toFormattedHex({ASN1_STRING_get0_data(id), static_cast<std::size_t>(ASN1_STRING_length(id))}, ":");
  };
  Cert look_alike = MakeCert(
      {.common_name = "Test Event Intermediate", .ca = true, .subject_key_id = ski(intermediate_), .serial = 5},
      other_key, root_, root_key_);
  // Same name and key as the look-alike, but without the copied subject key id, which is the only
  // point that should decide the match.
  Cert different_id =
      MakeCert({.common_name = "Test Event Intermediate", .ca = true, .serial = 6}, other_key, root_, root_key_);
  EXPECT_TRUE(matchesIntermediateReplacementTarget(look_alike.get(), intermediate_.get()));
  EXPECT_FALSE(matchesIntermediateReplacementTarget(different_id.get(), intermediate_.get()));

  Certificate built_in = intermediate_;
  auto events = events_;
  Chain(events, {leaf_, look_alike});
  // The leaf was signed with intermediate_key_, so the look-alike's other key cannot verify it.
  // The check passes only because the built-in certificate takes its place, and fails on the next
  // line where none is given.
  EXPECT_TRUE(Check(events, Detail(events), &built_in));
  EXPECT_FALSE(Check(events, Detail(events), nullptr));

  Chain(events, {leaf_, different_id});
  // The built-in certificate is on offer, but the ids differ, so the presented one is used and
  // cannot verify the leaf.
  EXPECT_FALSE(Check(events, Detail(events), &built_in));
}

TEST_F(EventLogAuthenticity, EdgeCases) {
  // A log from before tamper-proofing passes without asking for roots.
  std::vector<Event> old_log = {MakeEvent("o1", "create", At(2024, 1, 1)), MakeEvent("o2", "revoke", At(2024, 1, 2))};
  // No event here is signed and the detail names no last event hash, so there is no chain to
  // compare.
  EXPECT_TRUE(Check(old_log, api::PrescriptionDetail{}));
  EXPECT_EQ(root_fetches_, 0);

  // Events before the first chained one are neither chain- nor certificate-checked.
  auto mixed = old_log;
  mixed.insert(mixed.end(), events_.begin(), events_.end());
  // The detail of events_ alone still fits: the two old events add nothing to the chain, and e4
  // stays the newest.
  auto status = Check(mixed, Detail(events_));
  EXPECT_TRUE(status) << status.error().Text();

  // No stored events while the service reports a chain.
  auto empty = Check({}, Detail(events_));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(errors::Is(empty.error(), ErrERxTamperingDetected));
  EXPECT_NE(empty.error().Text().find("recomputed chain hash \"\" does not match"), std::string::npos);

  // One unparsable root among several.
  RootCertificatesFetcher bad_roots = [this](const Context&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{PEM(root_), "not a certificate"};
  };
  // Called directly because Check supplies good roots. One bad entry fails the whole check, even
  // though the other root would be enough for this log.
  auto unparsable = checkEventAuthenticityAndIntegrity(ctx_, bad_roots, "rx-1", "4", events_, Detail(events_), nullptr);
  ASSERT_FALSE(unparsable);
  EXPECT_EQ(unparsable.error().Text(),
            "could not parse event signing root certificates: no certificate PEM block in input");
}

TEST_F(EventLogAuthenticity, EveryRootIsATrustAnchor) {
  // The service may answer an intermediate as a root: chains end there, self-signed or not.
  RootCertificatesFetcher intermediate_only = [this](const Context&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{PEM(intermediate_)};
  };
  auto events = events_;
  // The events carry the leaf alone, so its issuer can be found only among the fetched roots.
  Chain(events, {leaf_});
  auto status =
      checkEventAuthenticityAndIntegrity(ctx_, intermediate_only, "rx-1", "4", events, Detail(events), nullptr);
  EXPECT_TRUE(status) << status.error().Text();
}

TEST(FormattedHex, PairsJoinedBySeparator) {
  // The first byte shows that the leading zero is kept: 0x0a gives "0a", not "a". No separator
  // follows the last pair.
  const std::uint8_t bytes[] = {0x0a, 0x1b, 0x2c};
  EXPECT_EQ(toFormattedHex(bytes, ":"), "0a:1b:2c");
  EXPECT_EQ(toFormattedHex({}, ":"), "");
}

}  // namespace
}  // namespace norvanta::operations::erx
