/*
 * Maps event records to and from JSON through field tables and hashes their canonical form. Both
 * event hashes start from a copy with fields cleared, which becomes canonical JSON and then a
 * SHA-256 digest. The tables therefore settle the hashed bytes: renaming a member or changing its
 * omit rule changes the hashes of events already stored.
 */
#include "operations/erx/event.hpp"

#include <openssl/evp.h>

#include "claims/claim/canonical_json.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/json/field_reader.hpp"
#include "platform/json/record.hpp"

namespace norvanta::operations::erx {

namespace {

using json::Field;
using json::kOmitEmpty;

constexpr auto kEventData = json::Describe("EventData", Field(&EventData::EventID, "event_id", kOmitEmpty));

// The omit flag on "hash" and "signature" is what makes a cleared field vanish from the hashed
// JSON instead of staying as an empty string. The order of the fields does not affect the hashes,
// as the canonical form sorts them.
constexpr auto kEvent = json::Describe(
    "Event", Field(&Event::ID, "id"), Field(&Event::Type, "type"), Field(&Event::Reference, "reference"),
    Field(&Event::Dispenses, "dispenses", kOmitEmpty), Field(&Event::EventData, "event_data"),
    Field(&Event::Timestamp, "timestamp"), Field(&Event::Actor, "actor"), Field(&Event::ActorName, "actor_name"),
    Field(&Event::Cancellable, "cancellable"), Field(&Event::ChainHash, "hash", kOmitEmpty),
    Field(&Event::ParentHash, "parent_hash", kOmitEmpty), Field(&Event::Signature, "signature", kOmitEmpty),
    Field(&Event::PrescriptionHash, "prescription_hash", kOmitEmpty),
    Field(&Event::LockReason, "lock_reason", kOmitEmpty), Field(&Event::UnlockReason, "unlock_reason", kOmitEmpty));

Result<std::string> HashOfCanonical(const Event& event) {
  auto canonical = NV_TRY(CanonicalEventJSON(event));
  return toSHA256Hex(canonical);
}

}  // namespace

Status FromJson(const nlohmann::ordered_json& v, EventData& out) { return json::Read(v, out, kEventData); }
Status FromJson(const nlohmann::ordered_json& v, Event& out) { return json::Read(v, out, kEvent); }
nlohmann::ordered_json ToJson(const EventData& v) { return json::Write(v, kEventData); }
nlohmann::ordered_json ToJson(const Event& v) { return json::Write(v, kEvent); }

Result<std::string> CanonicalEventJSON(const Event& event) {
  auto unordered = NV_TRY(json::Unordered(ToJson(event)));
  return claims::claim::CanonicalJSON(unordered);
}

// The signature stays in, so the chain hash covers it and can only be computed once the event is
// signed.
Result<std::string> Event::hashForVerification() const {
  Event copy = *this;
  copy.ChainHash.clear();
  return HashOfCanonical(copy);
}

// A signature cannot cover itself, nor the chain hash computed over it. The parent hash stays in,
// which ties the signature to the event's place in the log.
Result<std::string> Event::hashToSignaturePayload() const {
  Event copy = *this;
  copy.ChainHash.clear();
  copy.Signature.clear();
  return HashOfCanonical(copy);
}

std::string toSHA256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return encoding::HexEncode(std::span<const std::uint8_t>(digest, length));
}

}  // namespace norvanta::operations::erx
