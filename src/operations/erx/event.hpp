#pragma once
// One entry of a prescription's event log as the prescription storage holds it, and the two
// hashes taken over its canonical JSON: the chain hash and the signature payload.
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/prescription_records.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations::erx {

using EventType = std::string;

namespace event_types {
inline constexpr std::string_view kCreate = "create";
inline constexpr std::string_view kCancel = "cancel";
inline constexpr std::string_view kLock = "lock";
inline constexpr std::string_view kUnlock = "unlock";
inline constexpr std::string_view kRevoke = "revoke";
inline constexpr std::string_view kFullDispense = "full_dispense";
inline constexpr std::string_view kPartialDispense = "partial_dispense";
}  // namespace event_types

struct EventData {
  std::string EventID;  // "event_id", omitted when empty: the cancelled event of a "cancel"
};

struct Event {
  std::string ID;                  // "id"
  EventType Type;                  // "type"
  std::string Reference;           // "reference"
  api::Dispenses Dispenses;        // "dispenses", omitted when empty
  erx::EventData EventData;        // "event_data", always written
  norvanta::json::Time Timestamp;  // "timestamp"
  std::string Actor;               // "actor"
  std::string ActorName;           // "actor_name"
  bool Cancellable = false;        // "cancellable"
  std::string ChainHash;           // "hash", omitted when empty
  std::string ParentHash;          // "parent_hash", omitted when empty
  std::string Signature;           // "signature", omitted when empty: compact JWS over the event
  std::string PrescriptionHash;    // "prescription_hash", omitted when empty
  std::string LockReason;          // "lock_reason", omitted when empty
  std::string UnlockReason;        // "unlock_reason", omitted when empty

  // SHA-256 hex of the canonical JSON without "hash": the event's chain hash.
  Result<std::string> hashForVerification() const;
  // SHA-256 hex of the canonical JSON without "hash" and "signature": what the signature signs.
  Result<std::string> hashToSignaturePayload() const;
  // Written before the log was hash-chained: neither a chain hash nor a signature.
  bool predatesTamperProofing() const { return ChainHash.empty() && Signature.empty(); }
  void unsetLockAndUnlockReasons() {
    LockReason.clear();
    UnlockReason.clear();
  }
};

Status FromJson(const nlohmann::ordered_json& v, EventData& out);
Status FromJson(const nlohmann::ordered_json& v, Event& out);
nlohmann::ordered_json ToJson(const EventData& v);
nlohmann::ordered_json ToJson(const Event& v);

// The canonical JSON of the event record: members sorted by key, no white space, minimal
// string escaping, plain integers, the timestamp in RFC 3339 with a trimmed fraction. Fails for
// text that is not valid UTF-8.
Result<std::string> CanonicalEventJSON(const Event& event);

// The 64 lower-case hex digits of the SHA-256 digest of the bytes.
std::string toSHA256Hex(std::string_view bytes);

}  // namespace norvanta::operations::erx
