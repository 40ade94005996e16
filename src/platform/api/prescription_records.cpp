#include "platform/api/prescription_records.hpp"

#include <fmt/format.h>

#include "platform/api/record_json.hpp"

namespace norvanta::api {

using json::FieldReader;
using detail::Json;
using detail::PutIfSet;

bool PrescriptionDetail::HasLockReasonsHidden() const {
  if (!PrescriptionData.LockReason.empty() || !PrescriptionData.UnlockReason.empty()) return false;
  for (const auto& e : Events) {
    if (!e.LockReason.empty() || !e.UnlockReason.empty()) return false;
  }
  return true;
}

Status FromJson(const Json& v, PublicKey& out) {
  FieldReader r(v, "PublicKey");
  r.Text("key", out.Key);
  return r.Done();
}

Status FromJson(const Json& v, SignRequestRepresentation& out) {
  FieldReader r(v, "SignRequestRepresentation");
  r.Text("hash", out.Hash);
  return r.Done();
}

Status FromJson(const Json& v, PrescriptionSignature& out) {
  FieldReader r(v, "PrescriptionSignature");
  r.Text("signature", out.Signature);
  r.Text("signer", out.Signer);
  r.Int("timestamp", out.Timestamp);
  return r.Done();
}

Status FromJson(const Json& v, Dispense& out) {
  FieldReader r(v, "Dispense");
  r.Text("id", out.ID);
  r.Int("amount", out.Amount);
  r.Text("substitute", out.Substitute);
  r.Record("substitute_id_type", out.SubstituteIdType, [](const Json& j, std::uint8_t& o) -> Status {
    if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 255) {
      o = static_cast<std::uint8_t>(j.get<std::uint64_t>());
      return {};
    }
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0 && j.get<std::int64_t>() <= 255) {
      o = static_cast<std::uint8_t>(j.get<std::int64_t>());
      return {};
    }
    return Fail(fmt::format("json: cannot unmarshal {} into field Dispense.substitute_id_type of type uint8",
                            j.is_number() ? "number " + j.dump() : std::string(json::KindName(j))));
  });
  return r.Done();
}

Status FromJson(const Json& v, TamperingReport& out) {
  FieldReader r(v, "TamperingReport");
  r.Text("expected_chain_hash", out.ExpectedChainHash);
  r.Text("reconstructed_chain_hash", out.ReconstructedChainHash);
  r.Text("message", out.Message);
  return r.Done();
}

Status FromJson(const Json& v, event& out) {
  FieldReader r(v, "event");
  r.Text("lock_reason", out.LockReason);
  r.Text("unlock_reason", out.UnlockReason);
  return r.Done();
}

Status FromJson(const Json& v, PrescriptionData& out) {
  FieldReader r(v, "PrescriptionData");
  r.Flag("locked", out.Locked);
  r.Text("lock_reason", out.LockReason);
  r.Text("unlock_reason", out.UnlockReason);
  return r.Done();
}

Status FromJson(const Json& v, PrescriptionDetail& out) {
  FieldReader r(v, "PrescriptionDetail");
  r.Records("events", out.Events);
  r.Record("data", out.PrescriptionData);
  r.OptRecord("tampering_report", out.TamperingReport);
  r.Text("last_event_hash", out.LastEventHash);
  r.Text("version", out.Version);
  return r.Done();
}

Json ToJson(const PublicKey& v) {
  Json j = Json::object();
  j["key"] = v.Key;
  return j;
}

Json ToJson(const SignRequestRepresentation& v) {
  Json j = Json::object();
  j["hash"] = v.Hash;
  return j;
}

Json ToJson(const PrescriptionSignature& v) {
  Json j = Json::object();
  j["signature"] = v.Signature;
  j["signer"] = v.Signer;
  j["timestamp"] = v.Timestamp;
  return j;
}

Json ToJson(const Dispense& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["amount"] = v.Amount;
  j["substitute"] = v.Substitute;
  if (v.SubstituteIdType != 0) j["substitute_id_type"] = v.SubstituteIdType;
  return j;
}

Json ToJson(const TamperingReport& v) {
  Json j = Json::object();
  PutIfSet(j, "expected_chain_hash", v.ExpectedChainHash);
  PutIfSet(j, "reconstructed_chain_hash", v.ReconstructedChainHash);
  j["message"] = v.Message;
  return j;
}

Json ToJson(const event& v) {
  Json j = Json::object();
  PutIfSet(j, "lock_reason", v.LockReason);
  PutIfSet(j, "unlock_reason", v.UnlockReason);
  return j;
}

Json ToJson(const PrescriptionData& v) {
  Json j = Json::object();
  if (v.Locked) j["locked"] = true;
  PutIfSet(j, "lock_reason", v.LockReason);
  PutIfSet(j, "unlock_reason", v.UnlockReason);
  return j;
}

Json ToJson(const PrescriptionDetail& v) {
  Json j = Json::object();
  j["events"] = detail::ListJson(v.Events);
  j["data"] = ToJson(v.PrescriptionData);
  if (v.TamperingReport) j["tampering_report"] = ToJson(*v.TamperingReport);
  j["last_event_hash"] = v.LastEventHash;
  j["version"] = v.Version;
  return j;
}

}  // namespace norvanta::api
