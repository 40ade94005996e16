/*
 * Converts the electronic-prescription records to and from JSON, and tells whether a
 * prescription's detail shows any lock or unlock reason. Each record has one table of members and
 * keys, used for both reading and writing, so the two directions can't drift apart. The
 * substitute's type goes through ByteCodec, which checks the range before narrowing the number to
 * a byte.
 */
#include "platform/api/prescription_records.hpp"

#include <fmt/format.h>

#include "platform/json/record.hpp"

namespace norvanta::api {

namespace {

using json::Field;
using json::Json;
using json::kOmitEmpty;

// A whole number from 0 to 255; a number outside names itself in the error.
struct ByteCodec {
  static void Read(json::FieldReader& r, std::string_view key, std::uint8_t& out) {
    r.Record(key, out, [](const Json& j, std::uint8_t& o) -> Status {
      // The library keeps a non-negative integer parsed from text as unsigned, and one built in
      // code from a signed type as signed, hence the two branches. The range is tested before the
      // cast, which would turn 256 into 0. So 255 is taken, while 256, -1 and 3.0 pass neither
      // branch and reach the error.
      if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 255) {
        o = static_cast<std::uint8_t>(j.get<std::uint64_t>());
        return {};
      }
      if (j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 255) {
        o = static_cast<std::uint8_t>(j.get<std::int64_t>());
        return {};
      }
      // The record and key are spelled out in the message, so using this codec for another field
      // would name the wrong one.
      return Fail("json: " + json::TypeMismatch("Dispense.substitute_id_type", "a whole number from 0 to 255", j));
    });
  }
  static Json Write(std::uint8_t v) { return v; }
  // Zero counts as empty, which lets kOmitEmpty leave the key out.
  static bool Empty(std::uint8_t v) { return v == 0; }
};

constexpr auto kPublicKey = json::Describe("PublicKey", Field(&PublicKey::Key, "key"));

constexpr auto kSignRequestRepresentation =
    json::Describe("SignRequestRepresentation", Field(&SignRequestRepresentation::Hash, "hash"));

constexpr auto kPrescriptionSignature = json::Describe(
    "PrescriptionSignature", Field(&PrescriptionSignature::Signature, "signature"),
    Field(&PrescriptionSignature::Signer, "signer"), Field(&PrescriptionSignature::Timestamp, "timestamp"));

// ByteCodec is named explicitly for the one byte-sized member. The amount has no kOmitEmpty, so an
// amount of 0 is still written.
constexpr auto kDispense =
    json::Describe("Dispense", Field(&Dispense::ID, "id"), Field(&Dispense::Amount, "amount"),
                   Field(&Dispense::Substitute, "substitute"),
                   Field<ByteCodec>(&Dispense::SubstituteIdType, "substitute_id_type", kOmitEmpty));

// The message is written even when empty, while either hash disappears when it is.
constexpr auto kTamperingReport =
    json::Describe("TamperingReport", Field(&TamperingReport::ExpectedChainHash, "expected_chain_hash", kOmitEmpty),
                   Field(&TamperingReport::ReconstructedChainHash, "reconstructed_chain_hash", kOmitEmpty),
                   Field(&TamperingReport::Message, "message"));

// An event with neither reason is written as an empty object, so it still holds its place in the
// list.
constexpr auto kEvent = json::Describe("event", Field(&event::LockReason, "lock_reason", kOmitEmpty),
                                       Field(&event::UnlockReason, "unlock_reason", kOmitEmpty));

// An unlocked prescription without reasons becomes an empty object; a missing "locked" therefore
// stands for false.
constexpr auto kPrescriptionData =
    json::Describe("PrescriptionData", Field(&PrescriptionData::Locked, "locked", kOmitEmpty),
                   Field(&PrescriptionData::LockReason, "lock_reason", kOmitEmpty),
                   Field(&PrescriptionData::UnlockReason, "unlock_reason", kOmitEmpty));

constexpr auto kPrescriptionDetail = json::Describe(
    "PrescriptionDetail", Field(&PrescriptionDetail::Events, "events"),
    Field(&PrescriptionDetail::PrescriptionData, "data"),
    Field(&PrescriptionDetail::TamperingReport, "tampering_report", kOmitEmpty),
    Field(&PrescriptionDetail::LastEventHash, "last_event_hash"), Field(&PrescriptionDetail::Version, "version"));

}  // namespace

// One non-empty reason, in the current data or in any event, makes this false. Locked is not
// consulted, so a prescription that was never locked also gives true, as does one with no events
// and no reasons in its data.
bool PrescriptionDetail::HasLockReasonsHidden() const {
  if (!PrescriptionData.LockReason.empty() || !PrescriptionData.UnlockReason.empty()) return false;
  for (const auto& e : Events) {
    if (!e.LockReason.empty() || !e.UnlockReason.empty()) return false;
  }
  return true;
}

Status FromJson(const Json& v, PublicKey& out) { return json::Read(v, out, kPublicKey); }
Status FromJson(const Json& v, SignRequestRepresentation& out) {
  return json::Read(v, out, kSignRequestRepresentation);
}
Status FromJson(const Json& v, PrescriptionSignature& out) { return json::Read(v, out, kPrescriptionSignature); }
Status FromJson(const Json& v, Dispense& out) { return json::Read(v, out, kDispense); }
Status FromJson(const Json& v, TamperingReport& out) { return json::Read(v, out, kTamperingReport); }
Status FromJson(const Json& v, event& out) { return json::Read(v, out, kEvent); }
Status FromJson(const Json& v, PrescriptionData& out) { return json::Read(v, out, kPrescriptionData); }
Status FromJson(const Json& v, PrescriptionDetail& out) { return json::Read(v, out, kPrescriptionDetail); }

// Each writer must name the same table as the reader of its type above, or a written record would
// not read back under the same keys.
Json ToJson(const PublicKey& v) { return json::Write(v, kPublicKey); }
Json ToJson(const SignRequestRepresentation& v) { return json::Write(v, kSignRequestRepresentation); }
Json ToJson(const PrescriptionSignature& v) { return json::Write(v, kPrescriptionSignature); }
Json ToJson(const Dispense& v) { return json::Write(v, kDispense); }
Json ToJson(const TamperingReport& v) { return json::Write(v, kTamperingReport); }
Json ToJson(const event& v) { return json::Write(v, kEvent); }
Json ToJson(const PrescriptionData& v) { return json::Write(v, kPrescriptionData); }
Json ToJson(const PrescriptionDetail& v) { return json::Write(v, kPrescriptionDetail); }

}  // namespace norvanta::api
