/*
 * Checks claim verification from end to end over in-memory sources: timestamps for a file hash
 * name claim hashes, these lead to claim documents, and the documents, once decrypted and
 * validated, become dated events from which the response flags follow. Rig holds the shared stores
 * and builds a new verifier for each Run, so a test fills the stores first and can change them and
 * run again. Tests that need several sources or a short deadline put the Sources together
 * themselves. Many tests also read the log records, because some failures, such as an ignored
 * lookup error, show up only there.
 */
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "claims/claim/unanswered.hpp"
#include "claims/verifier/claim_verifier.hpp"
#include "log_capture.hpp"
#include "verifier_fakes.hpp"

namespace norvanta::claims::verifier {
namespace {

using namespace test;
using namespace std::chrono_literals;
using nlohmann::json;

// One verifier over in-memory sources: a timestamp source, a claim store, optionally an
// identity store and the text decryptor.
struct Rig {
  // The stores are shared pointers, so a test can go on filling and inspecting them after a
  // verifier has been given them.
  std::shared_ptr<ScriptedTimestamps> stamps = std::make_shared<ScriptedTimestamps>("memory");
  std::shared_ptr<ClaimStore> claims = std::make_shared<ClaimStore>();
  // This and the decryptor stay null unless a test sets them, and Verifier passes the null on. The
  // verifier has to work without either.
  std::shared_ptr<IdentityStore> identities;
  std::shared_ptr<TextDecryptor> decryptor;
  // Serves as both hash suffix and date: the first claim is "0xc0" at second 0, the next "0xc1" at
  // second 1.
  int next_second = 0;

  // Adds a claim under a new hash with a "db" timestamp one second after the previous one.
  std::string Add(const json& doc) {
    const std::string hash = "0xc" + std::to_string(next_second);
    claims->Put(hash, doc);
    // The first argument is the priority. The counter moves on only here, after the hash was built
    // from it, so suffix and date agree.
    stamps->Add(10, Stamp(hash, next_second++));
    return hash;
  }

  std::shared_ptr<ClaimVerifier> Verifier(std::chrono::milliseconds deadline = 8s) const {
    ClaimVerifier::Sources sources;
    sources.timestampFetchers = {stamps};
    sources.claimFetchers = {claims};
    sources.identityFetcher = identities;
    sources.claimDecryptor = decryptor;
    // Takes the place of real signature checks. Tests have a document refused by setting
    // "test_invalid" in it, so none of the claims here needs signing.
    sources.claimValidator = std::make_shared<MarkValidator>();
    return newClaimVerifierWithTimeout(std::move(sources), deadline);
  }

  // An empty key stands for a caller who has none. Each call goes through a new verifier, so only
  // the stores carry over from one run to the next.
  Result<VerificationResponse> Run(std::string_view key = "") const {
    return Verifier()->DecryptAndVerify(Context(), kFileHash, TextBytes(key));
  }
};

TEST(ClaimVerifier, NeedsATimestampSource) {
  auto claims = std::make_shared<ClaimStore>();
  ClaimVerifier::Sources sources;
  sources.claimFetchers = {claims};
  sources.claimValidator = std::make_shared<MarkValidator>();
  auto result = NewClaimVerifier(std::move(sources))->DecryptAndVerify(Context(), kFileHash, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Text(), "expected at least a timestamp fetcher, found none");
  // The refusal must come before any claim is looked up.
  EXPECT_TRUE(claims->asked.empty());
}

TEST(ClaimVerifier, NoTimestampsMeansNoRegistration) {
  Rig rig;
  auto result = rig.Run();
  ASSERT_FALSE(result.has_value());
  // The only source answered, and its answer was empty. That is a complete result and so means
  // "not registered", unlike a source that failed to answer.
  EXPECT_TRUE(errors::Is(result.error(), ErrInvalid));
}

// The issuer is the creator of the first register; only the issuer's revokes and retracts
// count, and a later register by the issuer clears both.
TEST(ClaimVerifier, IssuerRevocationAndRetractionRules) {
  const std::string lower_a = claim::ToLower(kIssuerA);
  // In "revoke before any register" the revoke stands at second 0, when there is no issuer yet, so
  // it does not count even though its creator becomes the issuer at second 1. In the case with
  // four events the revoke at second 2 counts and the register at second 3 clears it again.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> events;  // scope, creator, in date order
    bool revoked;
    bool retracted;
  } cases[] = {
      {"register A, revoke B", {{"register", kIssuerA}, {"revoke", kIssuerB}}, false, false},
      {"register A, revoke B, revoke A",
       {{"register", kIssuerA}, {"revoke", kIssuerB}, {"revoke", kIssuerA}},
       true,
       false},
      {"register A, revoke B, revoke A, register A",
       {{"register", kIssuerA}, {"revoke", kIssuerB}, {"revoke", kIssuerA}, {"register", kIssuerA}},
       false,
       false},
      {"revoke before any register", {{"revoke", kIssuerA}, {"register", kIssuerA}}, false, false},
      {"retract by the issuer", {{"register", kIssuerA}, {"retract", kIssuerA}}, false, true},
      {"retract cleared by a later register",
       {{"register", kIssuerA}, {"retract", kIssuerA}, {"register", kIssuerA}},
       false,
       false},
      {"retract by another", {{"register", kIssuerA}, {"retract", kIssuerB}}, false, false},
      {"register by another does not take over",
       {{"register", kIssuerA}, {"register", kIssuerB}, {"revoke", kIssuerB}},
       false,
       false},
      {"creators compared without letter case", {{"register", lower_a}, {"revoke", kIssuerA}}, true, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    // Add dates the claims one second apart, so the order of the list is the order of the events.
    for (const auto& [scope, creator] : c.events) rig.Add(ClaimDoc(scope, creator));
    LogCapture logs;
    auto result = rig.Run();
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_EQ(result->Revoked, c.revoked) << c.name;
    EXPECT_EQ(result->Retracted, c.retracted) << c.name;
    // Neither revocation nor retraction touches Valid or Authentic; both stay true in every case,
    // including those where the claim is revoked.
    EXPECT_TRUE(result->Valid) << c.name;
    EXPECT_TRUE(result->Authentic) << c.name;
    // Events that do not count for the flags are still listed, so no event may be missing here.
    ASSERT_EQ(result->Events.size(), c.events.size()) << c.name;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      EXPECT_EQ(result->Events[i].Scope, c.events[i].first) << c.name << " event " << i;
    }
  }
}

TEST(ClaimVerifier, ForeignRevokeIsLoggedAgainstTheIssuer) {
  Rig rig;
  rig.Add(ClaimDoc("register", kIssuerA));
  rig.Add(ClaimDoc("revoke", kIssuerB));
  LogCapture logs;
  ASSERT_TRUE(rig.Run().has_value());
  bool seen = false;
  for (const auto& r : logs.Records()) {
    // Other records are passed over. The flag makes the test fail if the expected record does not
    // come at all.
    if (r.message != "Ignoring revoke claim from non-issuer") continue;
    seen = true;
    EXPECT_EQ(FindAttr(r, "revoker")->value.Text(), kIssuerB);
    EXPECT_EQ(FindAttr(r, "issuer")->value.Text(), kIssuerA);
    EXPECT_EQ(FindAttr(r, "file_hash")->value.Text(), kFileHash);
  }
  EXPECT_TRUE(seen);
}

// The verifier's records, the timestamp lookups' and the skipped schema's included, carry the
// caller's context and the file hash.
TEST(ClaimVerifier, RecordsAreLoggedWithTheRequestContext) {
  Rig rig;
  rig.Add(ClaimDoc("register", kIssuerA));
  json unknown = ClaimDoc("register", kIssuerA);
  // A schema the verifier does not know is skipped and is no error, so the run still succeeds on
  // the first claim.
  unknown["@context"] = "https://schema.example/claim/v9";
  rig.Add(unknown);
  const ContextKey key{nullptr, "request"};
  const Context request = Context().WithValue(key, std::string("r-1"));
  LogCapture logs;
  ASSERT_TRUE(rig.Verifier()->DecryptAndVerify(request, kFileHash, {}).has_value());
  const auto records = logs.Records();
  const auto contexts = logs.Contexts();
  bool skipped = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const logs::Record& r = records[i];
    const std::string* value = contexts[i].ValueAs<std::string>(key);
    // Checked before the filter on the message, so it holds for every captured record and not only
    // for the one about the schema.
    EXPECT_TRUE(value != nullptr && *value == "r-1") << r.message;
    if (r.message != "Found a schema we don't know. Ignoring") continue;
    skipped = true;
    EXPECT_EQ(FindAttr(r, "file_hash")->value.Text(), kFileHash);
    EXPECT_EQ(FindAttr(r, "schema")->value.Text(), "https://schema.example/claim/v9");
  }
  EXPECT_TRUE(skipped);
}

TEST(ClaimVerifier, SlowSourceGivesAPartialResponse) {
  Rig rig;
  rig.Add(ClaimDoc("register", kIssuerA));
  // The delay of 5 s is far beyond the 200 ms deadline used below, so this source cannot answer in
  // time.
  auto slow = std::make_shared<ScriptedTimestamps>("slow", 5s);
  // No store holds "0xlate". If this timestamp were used after all, the list of hashes asked for
  // would show it.
  slow->Add(10, Stamp("0xlate", 9));
  auto failing = std::make_shared<ScriptedTimestamps>("broken", 0ms, Err::New("lookup refused"));

  struct Case {
    const char* name;
    std::shared_ptr<ScriptedTimestamps> other;
  } cases[] = {{"missed deadline", slow}, {"failed source", failing}};
  for (const auto& c : cases) {
    ClaimVerifier::Sources sources;
    // The troubled source comes first, so the good answer of the second one must survive whatever
    // happened before it.
    sources.timestampFetchers = {c.other, rig.stamps};
    sources.claimFetchers = {rig.claims};
    sources.claimValidator = std::make_shared<MarkValidator>();
    auto verifier = newClaimVerifierWithTimeout(std::move(sources), 200ms);
    LogCapture logs;
    auto result = verifier->DecryptAndVerify(Context(), kFileHash, {});
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_TRUE(result->Partial) << c.name;
    EXPECT_EQ(result->Events.size(), 1u) << c.name;
    // Only the claim of the good source was fetched, so nothing from the other source reached the
    // claim lookup.
    EXPECT_EQ(rig.claims->asked, std::vector<std::string>{"0xc0"}) << c.name;
    // Both cases share this store and its list keeps growing, so it is emptied for the next case.
    rig.claims->asked.clear();
  }
  // The late lookup was cut off when collection ended.
  for (int i = 0; i < 100 && slow->interrupted == 0; ++i) std::this_thread::sleep_for(10ms);
  // The loop above polls, since the lookup may notice the interruption only after the response was
  // returned. It waits at most 100 times 10 ms, one second in all, which is shorter than the 5 s
  // delay, so the count cannot come from a lookup that ran to its end.
  EXPECT_EQ(slow->interrupted, 1);
}

// Without any event, a source that failed or missed the deadline may hold the registration:
// the verification fails with that reason instead of saying "not registered", and its records of
// the failed look-up are errors.
TEST(ClaimVerifier, IncompleteLookupWithoutEventsIsAnErrorNotNoRegistration) {
  // This source does hold a timestamp, but its 5 s delay outlasts the 100 ms deadline. The
  // registration exists and cannot be seen in time, which is just when "not registered" would be a
  // wrong answer.
  auto slow = std::make_shared<ScriptedTimestamps>("slow", 5s);
  slow->Add(10, Stamp("0xc0", 0));
  auto failing = std::make_shared<ScriptedTimestamps>("broken", 0ms, Err::New("lookup refused"));
  // Answers properly, but with nothing. Next to a failed source this must not turn the outcome
  // into "not registered".
  auto empty = std::make_shared<ScriptedTimestamps>("empty");
  struct Case {
    const char* name;
    std::vector<std::shared_ptr<timestamp::Fetcher>> sources;
    std::string want;
  } cases[] = {
      {"deadline before any result", {slow}, "unable to fetch timestamps: context deadline exceeded"},
      {"failed source", {failing}, "unable to fetch timestamps: lookup refused"},
      {"failed source beside an empty one", {empty, failing}, "unable to fetch timestamps: lookup refused"},
  };
  // The space at the end is part of the message, as the records are compared by their whole text.
  const std::string partial = "Could not get all timestamps. Building partial response ";
  // The slow source may report the deadline itself before the collection's own wait ends.
  const std::set<std::string> failure_records = {"Timeout when fetching timestamps. Returning partial results.",
                                                 "Retrieval of timestamp", partial};
  for (const auto& c : cases) {
    ClaimVerifier::Sources sources;
    sources.timestampFetchers = c.sources;
    sources.claimFetchers = {std::make_shared<ClaimStore>()};
    sources.claimValidator = std::make_shared<MarkValidator>();
    LogCapture logs;
    auto result = newClaimVerifierWithTimeout(std::move(sources), 100ms)->DecryptAndVerify(Context(), kFileHash, {});
    ASSERT_FALSE(result.has_value()) << c.name;
    // ErrInvalid would tell the caller that the file is not registered. The error must count as
    // unanswered instead, and its text must give the cause.
    EXPECT_FALSE(errors::Is(result.error(), ErrInvalid)) << c.name;
    EXPECT_TRUE(claim::IsUnanswered(result.error())) << c.name;
    EXPECT_EQ(result.error().Text(), c.want) << c.name;
    int partials = 0;
    for (const logs::Record& r : logs.Records()) {
      // Only the records about the failed lookup must have the level ERROR; others may have any
      // level.
      if (!failure_records.contains(r.message)) continue;
      EXPECT_EQ(logs::LevelString(r.level), "ERROR") << c.name << ": " << r.message;
      if (r.message == partial) ++partials;
    }
    // The summary record has to appear once per verification, neither missing nor repeated.
    EXPECT_EQ(partials, 1) << c.name;
  }
}

TEST(ClaimVerifier, TimestampsOfOneClaimJoinOneEventHighestPriorityFirst) {
  Rig rig;
  rig.claims->Put("0xc1", ClaimDoc("register", kIssuerA));
  rig.stamps->Add(10, Stamp("0xc1", 0));
  // Added later and dated 30 seconds after the other one, yet expected first: priority 20 goes
  // before priority 10, whatever the dates say.
  rig.stamps->Add(20, Stamp("0xc1", 30, "ethereum", "0xtx"));
  auto result = rig.Run();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  ASSERT_EQ(result->Events.size(), 1u);
  const Event& e = result->Events[0];
  ASSERT_EQ(e.Timestamps.size(), 2u);
  EXPECT_EQ(e.Timestamps[0].Storage.Name, "ethereum");
  EXPECT_EQ(e.Timestamps[1].Storage.Name, "db");
  EXPECT_TRUE(e.OnBlockchain);
  EXPECT_TRUE(result->OnBlockchain);
  // A valid claim named by two timestamps is listed once, whereas an invalid one is listed for
  // each of its timestamps.
  EXPECT_EQ(result->Claims.size(), 1u);
  ASSERT_TRUE(e.Timestamps.FindDBTimestamp().has_value());
  EXPECT_EQ(e.Timestamps.FindDBTimestamp()->Date, At(0));
  EXPECT_EQ(e.Timestamps.FindBlockchainTimestamp()->Storage.TxHash, "0xtx");
}

TEST(ClaimVerifier, FirstResultToArriveWinsAPriorityAndClaimHash) {
  Rig rig;
  rig.claims->Put("0xc1", ClaimDoc("register", kIssuerA));
  // Listed first among the sources but answering 100 ms later. Its timestamp has the same priority
  // and claim hash as the one in the rig, so only one can stay: the one at second 7 that arrives
  // first, not the one at second 50.
  auto slower = std::make_shared<ScriptedTimestamps>("slower", 100ms);
  slower->Add(10, Stamp("0xc1", 50));
  rig.stamps->Add(10, Stamp("0xc1", 7));
  ClaimVerifier::Sources sources;
  sources.timestampFetchers = {slower, rig.stamps};
  sources.claimFetchers = {rig.claims};
  sources.claimValidator = std::make_shared<MarkValidator>();
  auto result = NewClaimVerifier(std::move(sources))->DecryptAndVerify(Context(), kFileHash, {});
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  ASSERT_EQ(result->Events.size(), 1u);
  ASSERT_EQ(result->Events[0].Timestamps.size(), 1u);
  EXPECT_EQ(result->Events[0].Timestamps[0].Date, At(7));
  // Dropping the duplicate does not make the response partial, because both sources answered
  // within the deadline.
  EXPECT_FALSE(result->Partial);
}

TEST(ClaimVerifier, TimestampsMustNameTheFileHash) {
  std::string upper = kFileHash;
  // The cast to unsigned char is needed because std::toupper is undefined for negative values. The
  // loop also turns the leading "0x" into "0X".
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  {
    Rig rig;
    rig.claims->Put("0xc1", ClaimDoc("register", kIssuerA));
    // The last argument is the file hash that the timestamp names. It differs from the requested
    // one only in letter case, which must not matter.
    rig.stamps->Add(10, Stamp("0xc1", 0, "db", "", upper));
    auto result = rig.Run();
    EXPECT_TRUE(result.has_value()) << result.error().Text();
  }
  {
    Rig rig;
    rig.Add(ClaimDoc("register", kIssuerA));
    rig.claims->Put("0xother", ClaimDoc("register", kIssuerA));
    // A single timestamp for another file fails the whole verification, although "0xc0" alone
    // would be a proper registration.
    rig.stamps->Add(10, Stamp("0xother", 5, "db", "", "0xabc"));
    auto result = rig.Run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), "file hash differ from given");
  }
}

// A claim that fails validation clears Authentic and makes no event, yet stays among the
// claims, once per timestamp that named it.
TEST(ClaimVerifier, InvalidClaimsClearAuthenticButKeepTheRest) {
  Rig rig;
  rig.Add(ClaimDoc("register", kIssuerA));
  json bad = ClaimDoc("register", kIssuerB);
  bad["test_invalid"] = true;
  rig.claims->Put("0xbad", bad);
  // The bad claim gets two timestamps of different priority, so it is met twice. Together with the
  // good claim that makes three entries in Claims.
  rig.stamps->Add(20, Stamp("0xbad", 3, "ethereum", "0xtx"));
  rig.stamps->Add(10, Stamp("0xbad", 2));
  auto result = rig.Run();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_FALSE(result->Authentic);
  EXPECT_EQ(result->Events.size(), 1u);
  ASSERT_EQ(result->Claims.size(), 3u);
  // Priority 20 first, then priority 10 (in which "0xbad" sorts before "0xc0").
  EXPECT_TRUE(result->Claims[0].Document().value("test_invalid", false));
  EXPECT_TRUE(result->Claims[1].Document().value("test_invalid", false));
  EXPECT_FALSE(result->Claims[2].Document().value("test_invalid", false));

  Rig only_bad;
  // With no valid claim left there is no event, and the outcome is the same ErrInvalid as for a
  // file without timestamps.
  only_bad.Add(bad);
  auto none = only_bad.Run();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(errors::Is(none.error(), ErrInvalid));
}

TEST(ClaimVerifier, ClaimSourcesAreAskedInOrder) {
  auto stamps = std::make_shared<ScriptedTimestamps>("memory");
  stamps->Add(10, Stamp("0xc1", 0));
  // Only a claim that is not found moves the search on to the next store. A store that fails ends
  // it with that error, even when the next store has the claim.
  struct Case {
    const char* name;
    bool first_has, first_fails, second_has;
    std::string error;  // empty: success
    // Number of lookups the second store must see; 0 shows that the search stopped at the first
    // one.
    std::size_t second_asked;
  } cases[] = {
      {"first has it", true, false, true, "", 0},
      {"second has it", false, false, true, "", 1},
      {"first fails", false, true, true, "claim store is down", 0},
      {"nobody has it", false, false, false, "claim not found", 1},
  };
  for (const auto& c : cases) {
    auto first = std::make_shared<ClaimStore>();
    auto second = std::make_shared<ClaimStore>();
    if (c.first_has) first->Put("0xc1", ClaimDoc("register", kIssuerA));
    if (c.first_fails) first->failing.insert("0xc1");
    if (c.second_has) second->Put("0xc1", ClaimDoc("register", kIssuerA));
    ClaimVerifier::Sources sources;
    sources.timestampFetchers = {stamps};
    sources.claimFetchers = {first, second};
    sources.claimValidator = std::make_shared<MarkValidator>();
    LogCapture logs;
    auto result = NewClaimVerifier(std::move(sources))->DecryptAndVerify(Context(), kFileHash, {});
    EXPECT_EQ(result.has_value(), c.error.empty()) << c.name;
    if (!result) {
      EXPECT_EQ(result.error().Text(), c.error) << c.name;
    }
    EXPECT_EQ(second->asked.size(), c.second_asked) << c.name;
  }
}

TEST(ClaimVerifier, TwoAttachedIdentityClaimsAreInvalid) {
  Rig rig;
  json doc = ClaimDoc("register", kIssuerA);
  // The document is not marked with "test_invalid", so it is the number of identity claims that
  // makes the run end in ErrInvalid.
  doc["idclaims"] = json::array({{{"name", "One"}}, {{"name", "Two"}}});
  rig.Add(doc);
  auto result = rig.Run();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(errors::Is(result.error(), ErrInvalid));
}

// Events whose first timestamps share an instant are ordered by their "db" dates; all events
// come in both lists, only the first enriched.
TEST(ClaimVerifier, EventOrderAndTheUnenrichedList) {
  Rig rig;
  rig.claims->Put("0xlate", ClaimDoc("revoke", kIssuerA));
  rig.claims->Put("0xearly", ClaimDoc("register", kIssuerA));
  // Both claims get an "ethereum" timestamp at second 100, which is a tie. The "db" dates, second
  // 9 here and second 4 for the register, then put the register first although it was added last.
  rig.stamps->Add(20, Stamp("0xlate", 100, "ethereum", "0xt1"));
  rig.stamps->Add(20, Stamp("0xearly", 100, "ethereum", "0xt2"));
  rig.stamps->Add(10, Stamp("0xlate", 9));
  rig.stamps->Add(10, Stamp("0xearly", 4));
  auto result = rig.Run();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  ASSERT_EQ(result->Events.size(), 2u);
  ASSERT_EQ(result->AllEvents.size(), 2u);
  EXPECT_EQ(result->Events[0].Scope, "register");
  EXPECT_EQ(result->Events[1].Scope, "revoke");
  // This holds only if the register was sorted first, since a revoke that comes before any
  // register does not count.
  EXPECT_TRUE(result->Revoked);
  for (std::size_t i = 0; i < 2; ++i) {
    // Index 1 is the "db" timestamp, because the one with priority 20 stands at index 0. Equal
    // dates show that both lists have the same order.
    EXPECT_EQ(result->AllEvents[i].Timestamps[1].Date, result->Events[i].Timestamps[1].Date);
    EXPECT_TRUE(result->AllEvents[i].Scope.empty());
    EXPECT_TRUE(result->AllEvents[i].Note.empty());
    EXPECT_TRUE(result->AllEvents[i].Signature.Level.empty());
    EXPECT_FALSE(result->AllEvents[i].Issuer.has_value());
    // Both lists hold the same claim document. What AllEvents lacks are the fields derived from
    // it, such as scope, note and issuer.
    EXPECT_TRUE(result->AllEvents[i].Claim->SameDocument(*result->Events[i].Claim));
  }
  EXPECT_EQ(result->Events[0].Signature.Level, "QES");
  EXPECT_EQ(result->Events[0].Signature.Jurisdiction, "eIDAS");
  EXPECT_EQ(result->Events[0].Note, "register by " + kIssuerA);
}

// The order stays within bounds when ties and missing "db" timestamps make it inconsistent.
TEST(ClaimVerifier, EventOrderSurvivesInconsistentTies) {
  Events events;
  for (int i = 0; i < 64; ++i) {
    Event e;
    e.Timestamps.push_back(Stamp("0x" + std::to_string(i), 0, "ethereum"));
    // Events 0, 3, 6 and so on have no "db" timestamp; the others count down, with second 63 for
    // event 1 and 62 for event 2. If event 0 ties with both while these two differ, the ties are
    // not transitive, and std::sort has undefined behaviour with such a comparison.
    if (i % 3 != 0) e.Timestamps.push_back(Stamp("0x" + std::to_string(i), 64 - i));
    events.push_back(e);
  }
  events.Sort();
  // Only the size is checked, as no particular order can be expected of such input.
  EXPECT_EQ(events.size(), 64u);
}

TEST(ClaimVerifier, SignatureDataComesFromTheMatchingProof) {
  Rig rig;
  json doc = ClaimDoc("register", kIssuerA);
  // The claim has the level QES and the jurisdiction eIDAS, so proofs of type "QES-eIDAS" match.
  // There are two of them, and the last one supplies the data; the ECDSA and AES proofs are passed
  // over.
  doc["proof"] = json::array({{{"type", "QES-eIDAS"}, {"signatureValue", "first"}},
                              {{"type", "ECDSA"}, {"creator", kIssuerA}},
                              {{"type", "AES-eIDAS"}, {"signatureValue", "other"}},
                              {{"type", "QES-eIDAS"}, {"signatureValue", "last"}}});
  rig.Add(doc);
  auto result = rig.Run();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  EXPECT_EQ(result->Events[0].Signature.Pkcs7Data, "last");
}

TEST(ClaimVerifier, IssuerIdentitiesAreMergedFromTheIdentitySource) {
  identity::Identity known;
  // Stored under the lower-case address, so the lookup must work without regard to the spelling in
  // the claim. The ID also tells the origins apart: the merged identity has kIssuerA, the unmerged
  // one this lower-case form.
  known.ID = claim::ToLower(kIssuerA);
  known.Title = "Dr";
  known.Name = "Listed Name";
  known.Email = "listed@example.org";
  known.Image = "https://img.example/a.png";
  known.VerifiedBy = "Bank";
  known.Verified = true;

  // With an attached identity claim, only its empty fields are filled.
  Rig rig;
  rig.identities = std::make_shared<IdentityStore>();
  rig.identities->Put(known);
  json doc = ClaimDoc("register", kIssuerA);
  doc["idclaims"] = json::array({{{"@context", std::string(claim::kSchemaIdClaimV1)},
                                  {"name", "Attached Name"},
                                  {"email", "attached@example.org"},
                                  {"email_verified", true}}});
  rig.Add(doc);
  rig.Add(ClaimDoc("register", kIssuerA));
  auto result = rig.Run();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  const identity::Identity& merged = *result->Events[0].Issuer;
  EXPECT_EQ(merged.ID, kIssuerA);
  EXPECT_EQ(merged.Name, "Attached Name");
  EXPECT_EQ(merged.Email, "attached@example.org");
  // The source's identity does not set this flag, so the value comes from the attached claim, as
  // the e-mail address does.
  EXPECT_TRUE(merged.EmailVerified);
  EXPECT_EQ(merged.Title, "Dr");
  EXPECT_EQ(merged.Image, "https://img.example/a.png");
  EXPECT_EQ(merged.VerifiedBy, "Bank");
  EXPECT_TRUE(merged.Verified);
  // Without one, the source's identity as it is.
  EXPECT_EQ(result->Events[1].Issuer->Name, "Listed Name");
  EXPECT_EQ(result->Events[1].Issuer->ID, known.ID);
  EXPECT_TRUE(result->Verified);

  // An identity the source does not know leaves the issuer alone; Verified then fails.
  Rig unknown;
  unknown.identities = std::make_shared<IdentityStore>();
  unknown.Add(ClaimDoc("register", kIssuerB));
  auto partial = unknown.Run();
  ASSERT_TRUE(partial.has_value());
  // The verification goes on with an empty issuer, since an unknown identity is not a failed
  // lookup.
  EXPECT_FALSE(partial->Events[0].Issuer.has_value());
  EXPECT_FALSE(partial->Verified);
}

TEST(ClaimVerifier, IdentityLookupFailuresEndOnlyTheIssuersEvents) {
  // A failing lookup for a foreign revoke is only logged.
  Rig rig;
  rig.identities = std::make_shared<IdentityStore>();
  // Failing entries are given in lower case, the form in which the verifier asks for identities.
  rig.identities->failing.insert(claim::ToLower(kIssuerB));
  rig.Add(ClaimDoc("register", kIssuerA));
  rig.Add(ClaimDoc("revoke", kIssuerB));
  LogCapture logs;
  auto result = rig.Run();
  ASSERT_TRUE(result.has_value()) << result.error().Text();
  bool warned = false;
  for (const auto& r : logs.Records())
    warned |= r.message == "Best-effort identity enrichment failed for ignored event";
  EXPECT_TRUE(warned);

  // For the issuer's own event it ends the verification.
  rig.identities->failing.insert(claim::ToLower(kIssuerA));
  // Uses the same stores again, but now the lookup fails for the issuer as well. The register
  // event counts, so the error is returned and not just logged.
  auto failed = rig.Run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "identity service down");
}

TEST(ClaimVerifier, EncryptedClaimsWithAndWithoutTheKey) {
  json plain = ClaimDoc("register", kIssuerA);
  plain["note"] = "confidential note";
  plain["idclaims"] = json::array(
      {{{"@context", std::string(claim::kSchemaIdClaimV1)}, {"name", "Hidden Person"}, {"verifiedBy", "Root"}}});
  // With no key or no decryptor the claim stays closed. The response still comes back and is
  // Valid, but it cannot be Authentic or Verified, and what depends on the content stays empty.
  struct Case {
    const char* name;
    std::string key;
    bool with_decryptor;
    bool authentic, verified;
  } cases[] = {
      {"key given", "k3y", true, true, true},
      {"no key", "", true, false, false},
      {"no decryptor", "k3y", false, false, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    if (c.with_decryptor) rig.decryptor = std::make_shared<TextDecryptor>();
    rig.Add(EncryptedDoc(plain));
    LogCapture logs;
    auto result = rig.Run(c.key);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
    EXPECT_TRUE(result->Encrypted) << c.name;
    EXPECT_EQ(result->Authentic, c.authentic) << c.name;
    EXPECT_EQ(result->Verified, c.verified) << c.name;
    EXPECT_TRUE(result->Valid) << c.name;
    ASSERT_EQ(result->Events.size(), 1u);
    const Event& e = result->Events[0];
    EXPECT_TRUE(e.Encrypted) << c.name;
    EXPECT_TRUE(e.Claim->IsEncrypted(Context())) << c.name;  // the event keeps the encrypted document
    // In these cases authentic is true exactly where the claim could be decrypted, so it also
    // tells whether content is to be expected.
    if (c.authentic) {
      EXPECT_EQ(e.Scope, "register");
      EXPECT_EQ(e.Note, "confidential note");
      ASSERT_TRUE(e.Issuer.has_value());
      EXPECT_EQ(e.Issuer->Name, "Hidden Person");
      // The attached identity claim holds no address, so the ID has to come from the creator of
      // the claim.
      EXPECT_EQ(e.Issuer->ID, kIssuerA);
    } else {
      EXPECT_TRUE(e.Scope.empty()) << c.name;
      EXPECT_FALSE(e.Issuer.has_value()) << c.name;
    }
    // The success record carries the whole response; nothing of the decrypted claim reaches a log.
    bool success = false;
    for (const auto& r : logs.Records()) {
      // Every record is searched before the filter on the message below, so those written along
      // the way are covered as well as the final one.
      const std::string text = RecordText(r);
      EXPECT_EQ(text.find("confidential note"), std::string::npos) << c.name << ": " << text;
      EXPECT_EQ(text.find("Hidden Person"), std::string::npos) << c.name << ": " << text;
      if (r.message != "Successfully verified file hash") continue;
      success = true;
      const logs::Attr* response = FindAttr(r, "response");
      ASSERT_NE(response, nullptr);
      // The flags and the lists must be present in the logged response, so leaving out all of the
      // response would not pass this test.
      EXPECT_NE(text.find("\"Encrypted\":true"), std::string::npos) << text;
      EXPECT_NE(text.find("\"Events\":[{"), std::string::npos) << text;
      EXPECT_NE(text.find("\"AllEvents\":[{"), std::string::npos) << text;
      EXPECT_NE(text.find("\"Claims\":[{"), std::string::npos) << text;
    }
    EXPECT_TRUE(success) << c.name;
  }
}

TEST(ClaimVerifier, EncryptedClaimFailures) {
  json plain = ClaimDoc("register", kIssuerA);
  // A wrong key ends the verification with the decryptor's error.
  {
    Rig rig;
    rig.decryptor = std::make_shared<TextDecryptor>();
    rig.Add(EncryptedDoc(plain));
    // A wrong key is an error, whereas an empty key gives a response without the content.
    auto result = rig.Run("nope");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Text(), "wrong key");
  }
  // A decrypted claim that fails validation makes no event.
  {
    json bad = plain;
    // The mark sits inside the encrypted text, so the validator can meet it only if the claim is
    // validated again after decryption.
    bad["test_invalid"] = true;
    Rig rig;
    rig.decryptor = std::make_shared<TextDecryptor>();
    rig.Add(EncryptedDoc(bad));
    auto result = rig.Run("k3y");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(errors::Is(result.error(), ErrInvalid));
  }
}

TEST(VerificationResponse, JsonFormNamesTheFields) {
  Rig rig;
  rig.Add(ClaimDoc("register", kIssuerA));
  auto result = rig.Run();
  ASSERT_TRUE(result.has_value());
  // The ordered_json type keeps the order of insertion, so the comparison below fixes the order of
  // the keys too. Plain json would sort them by name.
  const nlohmann::ordered_json j = result->Json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Partial", "Valid", "IssuerVerified", "Revoked", "Retracted",
                                            "OnBlockchain", "Encrypted", "Authentic", "Verified", "FileHash", "Events",
                                            "AllEvents", "Claims"}));
  // The first claim of a rig is dated second 0, which is Unix time 1700000000, written here in
  // UTC.
  EXPECT_EQ(j["Events"][0]["Timestamps"][0]["Date"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(j["Events"][0]["Timestamps"][0]["Storage"]["Name"], "db");
  EXPECT_EQ(j["Events"][0]["Signature"]["Level"], "QES");
  // The rig has no identity source and the claim has no identity claim attached, so there is no
  // issuer. The key must still be written, with null as its value, because reading a missing key
  // from a const json object is not allowed.
  EXPECT_TRUE(j["Events"][0]["Issuer"].is_null());
  EXPECT_EQ(j["Claims"][0]["scope"], "register");
}

}  // namespace
}  // namespace norvanta::claims::verifier
