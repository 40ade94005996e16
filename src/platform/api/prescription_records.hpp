#pragma once
// Records of the electronic-prescription calls: signing keys, signatures, dispensed medicines
// and a prescription's detail with its event log.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/list.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api {

// A prescription-signing public key.
struct PublicKey {
  std::string Key;  // "key"
};

// The hash of the prescription to sign.
struct SignRequestRepresentation {
  std::string Hash;  // "hash"
};

struct PrescriptionSignature {
  std::string Signature;       // "signature"
  std::string Signer;          // "signer"
  std::int64_t Timestamp = 0;  // "timestamp"
};

// One dispensed medicine.
struct Dispense {
  std::string ID;                     // "id", the medicine's identifier
  std::int64_t Amount = 0;            // "amount"
  std::string Substitute;             // "substitute"
  std::uint8_t SubstituteIdType = 0;  // "substitute_id_type", omitted when 0
};
using Dispenses = std::vector<Dispense>;

struct TamperingReport {
  std::string ExpectedChainHash;       // "expected_chain_hash", omitted when empty
  std::string ReconstructedChainHash;  // "reconstructed_chain_hash", omitted when empty
  std::string Message;                 // "message"
};

// One entry of a prescription's event log.
struct event {
  std::string LockReason;    // "lock_reason", omitted when empty
  std::string UnlockReason;  // "unlock_reason", omitted when empty
};

struct PrescriptionData {
  bool Locked = false;       // "locked", omitted when false
  std::string LockReason;    // "lock_reason", omitted when empty
  std::string UnlockReason;  // "unlock_reason", omitted when empty
};

struct PrescriptionDetail {
  json::List<event> Events;                             // "events"
  api::PrescriptionData PrescriptionData;               // "data"
  std::optional<api::TamperingReport> TamperingReport;  // "tampering_report", omitted when absent
  std::string LastEventHash;                            // "last_event_hash"
  std::string Version;                                  // "version", the prescription's version

  // True when the data and every event carry neither a lock nor an unlock reason.
  bool HasLockReasonsHidden() const;
};

Status FromJson(const nlohmann::ordered_json& v, PublicKey& out);
Status FromJson(const nlohmann::ordered_json& v, SignRequestRepresentation& out);
Status FromJson(const nlohmann::ordered_json& v, PrescriptionSignature& out);
Status FromJson(const nlohmann::ordered_json& v, Dispense& out);
Status FromJson(const nlohmann::ordered_json& v, TamperingReport& out);
Status FromJson(const nlohmann::ordered_json& v, event& out);
Status FromJson(const nlohmann::ordered_json& v, PrescriptionData& out);
Status FromJson(const nlohmann::ordered_json& v, PrescriptionDetail& out);

nlohmann::ordered_json ToJson(const PublicKey& v);
nlohmann::ordered_json ToJson(const SignRequestRepresentation& v);
nlohmann::ordered_json ToJson(const PrescriptionSignature& v);
nlohmann::ordered_json ToJson(const Dispense& v);
nlohmann::ordered_json ToJson(const TamperingReport& v);
nlohmann::ordered_json ToJson(const event& v);
nlohmann::ordered_json ToJson(const PrescriptionData& v);
nlohmann::ordered_json ToJson(const PrescriptionDetail& v);

}  // namespace norvanta::api
