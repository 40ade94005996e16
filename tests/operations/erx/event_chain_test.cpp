// Event records, their canonical JSON and hashes, checked against canonical JSON written by hand
// and digests made by the system's sha256sum.
#include "operations/erx/event_chain.hpp"

#include <gtest/gtest.h>

#include "operations/erx/event_log.hpp"
#include "platform/json/decode.hpp"
#include "support/erx_test_support.hpp"
#include "support/external_tool.hpp"

namespace norvanta::operations::erx {
namespace {

// Compares event hashing with digests from the sha256sum tool over canonical JSON written by hand,
// so the expected values don't come from the code under test. Decode turns stored JSON into Event
// records, the hash tests digest single events, and the chain test links several of them. The last
// test covers the chunked log and the storage address. The tool prints the digest before the file
// name, so its first 64 characters, two per byte of 32, are the hex digest.
std::string ToolSHA256(std::string_view bytes) {
  auto run = test_support::RunTool({"sha256sum"}, bytes);
  EXPECT_EQ(run.status, 0);
  return run.output.substr(0, 64);
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void.
Event Decode(std::string_view text) {
  Event event;
  auto value = json::DecodeFirst(text);
  EXPECT_TRUE(value);
  auto read = FromJson(*value, event);
  EXPECT_TRUE(read) << read.error().Text();
  return event;
}

// A stored event with members the record lacks, escapes the canonical form writes differently,
// a time at an offset with a trailing zero in its fraction, and a dispense.
constexpr const char* kStored = R"({
  "type": "partial_dispense", "id": "e2", "reference": "r\u002f2", "unknown": [1, 2],
  "dispenses": [{"id": "med<1>", "amount": 2, "substitute": "", "substitute_id_type": 0}],
  "event_data": {}, "timestamp": "2025-03-02T10:00:00.120+01:00",
  "actor": "ph\u0001", "actor_name": "Apotheke \"Zürich\" & Co", "cancellable": true,
  "hash": "ffff", "parent_hash": "abcd", "signature": "h.p.s", "lock_reason": ""
})";

// What remains of kStored: members in sorted order, without the unknown one, "hash", the empty
// lock reason and the zero substitute_id_type. The empty "substitute" and the empty event_data
// stay. The escaped slash becomes a plain one, "<" and "&" are not escaped, and .120 shortens to
// .12 while the offset is kept.
constexpr const char* kCanonicalWithoutHash =
    R"({"actor":"ph\u0001","actor_name":"Apotheke \"Zürich\" & Co","cancellable":true,)"
    R"("dispenses":[{"amount":2,"id":"med<1>","substitute":""}],"event_data":{},"id":"e2",)"
    R"("parent_hash":"abcd","reference":"r/2","signature":"h.p.s",)"
    R"("timestamp":"2025-03-02T10:00:00.12+01:00","type":"partial_dispense"})";

TEST(EventHashes, CanonicalJSONAndDigestsMatchAnIndependentComputation) {
  Event event = Decode(kStored);
  auto chain_hash = event.hashForVerification();
  ASSERT_TRUE(chain_hash);
  // The chain hash covers the signature but not the stored "hash" member, here "ffff".
  EXPECT_EQ(*chain_hash, ToolSHA256(kCanonicalWithoutHash));

  std::string without_signature = kCanonicalWithoutHash;
  // The erased member with its trailing comma is 20 characters long: 11 for the quoted name, 1
  // colon, 7 for the quoted value and 1 comma.
  without_signature.erase(without_signature.find(R"("signature":"h.p.s",)"), 20);
  auto payload = event.hashToSignaturePayload();
  ASSERT_TRUE(payload);
  EXPECT_EQ(*payload, ToolSHA256(without_signature));

  EXPECT_FALSE(event.predatesTamperProofing());
  // A parent hash alone doesn't make an event count as tamper-proofed, since this one has no
  // signature.
  EXPECT_TRUE(Decode(R"({"id":"x","parent_hash":"p"})").predatesTamperProofing());
}

TEST(EventHashes, TextThatIsNotUTF8FailsTheEncoding) {
  Event event = Decode(R"({"id":"e1"})");
  // The byte 0xff never occurs in UTF-8. The signature is set so that the chain has to include
  // this event and fail on it, not pass over it as an old one.
  event.Actor = "\xff";
  event.Signature = "s";
  EXPECT_FALSE(event.hashForVerification());
  EXPECT_FALSE(hashEventsChain(std::vector<Event>{event}));
}

TEST(EventChain, RecomputedFromTheEventsAlone) {
  Event old1 = Decode(R"({"id":"o1","type":"create","timestamp":"2024-01-01T00:00:00Z"})");
  Event a = Decode(R"({"id":"a","type":"create","timestamp":"2025-01-01T00:00:00Z","signature":"s1"})");
  // The stored parent_hash and hash are false on purpose. The result must still equal b_hash, so
  // the chain uses its own computed values.
  Event b = Decode(R"({"id":"b","type":"lock","timestamp":"2025-01-02T00:00:00Z","signature":"s2",
                       "parent_hash":"forged","hash":"forged"})");
  // By hand: a without parent, b with a's chain hash as parent.
  std::string a_hash =
      ToolSHA256(R"({"actor":"","actor_name":"","cancellable":false,"event_data":{},"id":"a","reference":"",)"
                 R"("signature":"s1","timestamp":"2025-01-01T00:00:00Z","type":"create"})");
  // The hash of a is placed into the text of b as parent_hash. The first signed event has no such
  // member at all.
  std::string b_hash =
      ToolSHA256(R"({"actor":"","actor_name":"","cancellable":false,"event_data":{},"id":"b","parent_hash":")" +
                 a_hash + R"(","reference":"","signature":"s2","timestamp":"2025-01-02T00:00:00Z","type":"lock"})");
  auto chain = hashEventsChain(std::vector<Event>{old1, a, b});
  ASSERT_TRUE(chain);
  EXPECT_EQ(*chain, b_hash);

  // Without any signed event the chain hash is empty and this is no error.
  auto none = hashEventsChain(std::vector<Event>{old1, old1});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST(EventLog, ChunksDecodeToEventsInOrder) {
  Context ctx;
  using erx_test::Chunk;
  // The second event contains a line break, so events are separated by their chunks and not by
  // lines.
  auto events = DecodeEventLog(ctx, Chunk(R"({"id":"1","type":"create"})") + Chunk(R"({"id":"2","type":"cancel",
      "event_data":{"event_id":"1"}})"));
  ASSERT_TRUE(events) << events.error().Text();
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].EventData.EventID, "1");

  // The chunk itself is whole and only the JSON inside it is cut off.
  auto broken = DecodeEventLog(ctx, Chunk(R"({"id":)"));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().Text().find("unknown_error: unable to unmarshal event"), std::string::npos);

  EXPECT_EQ(PrescriptionStorageURL(ctx, "https://store.example", "rx-1").value_or("?"),
            "https://store.example/bucket/eprescription/document/rx-1");
  // The slash and question mark are escaped, so an id can't add path segments or start a query.
  EXPECT_EQ(PrescriptionStorageURL(ctx, "https://store.example", "../x?y").value_or("?"),
            "https://store.example/bucket/eprescription/document/..%2Fx%3Fy");
  // No storage configured: said plainly, not as a broken address.
  auto none = PrescriptionStorageURL(ctx, "", "rx-1");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().Text().find("no prescription storage is configured"), std::string::npos)
      << none.error().Text();
}

}  // namespace
}  // namespace norvanta::operations::erx
