#pragma once
// The checks of a presented signed-prescription link: the service's signature over it, the
// prescription against the log's creation event, the log's authenticity, and the prescription's
// state after the events that still count.
#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "operations/erx/event.hpp"
#include "operations/erx/event_certificates.hpp"
#include "platform/api/client.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/keccak.hpp"

namespace norvanta::operations::erx {

struct DispensationEventRepresentation {
  std::int64_t Amount = 0;                    // "amount"
  norvanta::json::Time Timestamp;             // "timestamp"
  std::string DispensedBy;                    // "dispensed_by"
  std::string MedicineID;                     // "medicine_id"
  std::uint8_t MedicineSubstituteIdType = 0;  // "substitute_id_type", omitted when 0
};

struct TamperingDetectionResult {
  bool ERxSignatureValid = false;   // "prescription_url_valid"
  bool ERxHashCheckPassed = false;  // "prescription_hash_check_passed"
  bool LogsCheckPassed = false;     // "logs_check_passed"
  std::string LogsCheckMessage;     // "logs_check_message", omitted when empty
};

struct EPrescriptionVerificationRepresentation {
  std::string PrescriptionId;        // "prescription_id"
  norvanta::json::Time IssuedAt;     // "issued_at", the link's time in the local time zone
  std::string IssuedBy;              // "issued_by"
  bool Valid = false;                // "valid"
  bool Revoked = false;              // "revoked"
  bool Locked = false;               // "locked"
  norvanta::json::Time LockedAt;     // "locked_at", omitted when absent
  std::string LockReason;            // "lock_reason", omitted when empty
  std::string UnlockReason;          // "unlock_reason", omitted when empty
  norvanta::json::Time RevokedAt;    // "revoked_at", omitted when absent
  std::string RevokedBy;             // "revoked_by", omitted when empty
  bool Dispensed = false;            // "dispensed"
  norvanta::json::Time DispensedAt;  // "dispensed_at", omitted when absent
  std::string DispensedBy;           // "dispensed_by", omitted when empty
  std::vector<DispensationEventRepresentation> PartialDispensations;  // "partial_dispensations", omitted when empty
  std::vector<Event> Events;                                          // "events", omitted when empty
  erx::TamperingDetectionResult TamperingDetectionResult;             // "tampering_detection_result"

  // Fills the event-derived fields from the events that count, in order.
  void updateFromEventsHistory(std::span<const Event> effective_events);
  // Clears the lock and unlock reasons of the result and of its events.
  void hideLockReasons();
};

nlohmann::ordered_json ToJson(const DispensationEventRepresentation& v);
nlohmann::ordered_json ToJson(const TamperingDetectionResult& v);
nlohmann::ordered_json ToJson(const EPrescriptionVerificationRepresentation& v);

// The parts of a signed-prescription link.
struct signedERxParts {
  std::string ContentHash;     // of the link's CHMED16A1 text
  std::string Signature;       // the decoded "s" (DER ECDSA)
  std::string PrescriptionID;  // the prescription's "Id"
  std::string Signer;          // "i"
  std::string Timestamp;       // "t", exactly as in the link

  // The payload the service signed: content hash, signer and time text joined.
  std::string formatForHashing() const { return ContentHash + Signer + Timestamp; }
};

// Parses a link (exactly as given: a trailing line break fails as "unable parse input URL").
// Failures are Errors "unable_to_process_input_file".
Result<signedERxParts> parseSignedERxParts(const Context& ctx, std::string_view link);

using DigestFunction = crypto::Digest256 (*)(std::string_view);
crypto::Digest256 hashSHA256(std::string_view data);
crypto::Digest256 hashKeccak256(std::string_view data);

using PublicKeyPtr = std::shared_ptr<EVP_PKEY>;
// A PEM SubjectPublicKeyInfo ("\n" written as backslash and "n" accepted) holding an ECDSA key.
Result<PublicKeyPtr> decodePublicKey(const Context& ctx, std::string_view pem);

// True when the DER signature verifies over one of the digests of the payload with one of the
// keys (digest functions outer, keys inner, in the given orders).
bool validateSignature(const Context& ctx, std::string_view payload, std::span<const DigestFunction> digests,
                       std::span<const api::PublicKey> keys, std::string_view signature);

// The events that still count: an event is cancelled by a "cancel" of the same actor that names
// it, unless that cancel is cancelled in turn.
std::vector<Event> calculateEffectiveEvents(const Context& ctx, std::span<const Event> events);

// Where the data of a verification comes from.
struct VerifySources {
  const api::Client* client = nullptr;                            // keys, the log's storage and the detail
  std::string storage_base;                                       // the service's "eprescription_storage"
  const Certificate* replacement = BuiltInPartnerIntermediate();  // the partner intermediate; null: none
};

// Verifies the link read from `input`; `target` chooses the base of the detail lookup.
Result<EPrescriptionVerificationRepresentation> VerifyERx(const Context& ctx, const VerifySources& sources,
                                                          std::istream& input, api::ERxAuthTarget target);

}  // namespace norvanta::operations::erx
