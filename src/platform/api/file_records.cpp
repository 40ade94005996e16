#include "platform/api/file_records.hpp"

#include "platform/api/api_wire.hpp"

namespace norvanta::api {

using detail::FieldReader;
using detail::Json;

namespace {

void OptText(FieldReader& r, std::string_view key, std::optional<std::string>& out) {
  r.Record(key, out, [](const Json& j, std::optional<std::string>& o) { return detail::DecodeText(j, o); });
}

void OptFlag(FieldReader& r, std::string_view key, std::optional<bool>& out) {
  r.Record(key, out, [](const Json& j, std::optional<bool>& o) { return detail::DecodeFlag(j, o); });
}

void OptTime(FieldReader& r, std::string_view key, std::optional<TimePoint>& out) {
  r.Record(key, out, [](const Json& j, std::optional<TimePoint>& o) { return detail::DecodeTime(j, o); });
}

}  // namespace

Status FromJson(const Json& v, AdditionalFileHash& out) {
  FieldReader r(v, "AdditionalFileHash");
  r.Text("source", out.Source);
  r.Text("algorithm", out.Algorithm);
  r.Text("value", out.Value);
  return r.Done();
}

Status FromJson(const Json& v, File& out) {
  FieldReader r(v, "File");
  r.OptInt("collection_id", out.CollectionId);
  OptText(r, "collection_name", out.CollectionName);
  r.Text("hash", out.Hash);
  r.Records("hashes", out.Hashes, [](const Json& j, AdditionalFileHash& h) { return FromJson(j, h); });
  OptText(r, "status", out.Status);
  r.Text("claim_key", out.PublicClaimEncKey);
  r.Text("name", out.Name);
  OptText(r, "priority", out.Priority);
  OptText(r, "txHash", out.TxHash);
  OptTime(r, "created_at", out.CreatedAt);
  OptTime(r, "registered_at", out.RegisteredAt);
  OptText(r, "txHashRevoke", out.TxHashRevoke);
  OptTime(r, "revoked_at", out.RevokedAt);
  OptText(r, "contract", out.Contract);
  OptFlag(r, "vellumark", out.Vellumark);
  r.Text("document_id", out.DocumentID);
  return r.Done();
}

Status FromJson(const Json& v, RegisterResponse& out) {
  FieldReader r(v, "RegisterResponse");
  r.Text("request_id", out.RequestID);
  return r.Done();
}

Status FromJson(const Json& v, SolicitationResponseSignature& out) {
  FieldReader r(v, "SolicitationResponseSignature");
  r.Text("file_hash", out.FileHash);
  r.Text("signature_value", out.SignatureValue);
  return r.Done();
}

Status FromJson(const Json& v, SolicitationResponse& out) {
  FieldReader r(v, "SolicitationResponse");
  r.Text("status", out.Status);
  r.Records("signatures", out.Signatures,
            [](const Json& j, SolicitationResponseSignature& s) { return FromJson(j, s); });
  return r.Done();
}

Status FromJson(const Json& v, Hash& out) {
  FieldReader r(v, "Hash");
  r.Text("algorithm", out.Algorithm);
  r.Text("value", out.Value);
  return r.Done();
}

Status FromJson(const Json& v, SignXAdESResult& out) {
  FieldReader r(v, "SignXAdESResult");
  r.Text("file_id", out.FileID);
  r.Text("file_hash", out.FileHash);
  r.Text("signature_value", out.SignatureValue);
  return r.Done();
}

Status FromJson(const Json& v, SignXAdESResponse& out) {
  FieldReader r(v, "SignXAdESResponse");
  r.Text("request_id", out.RequestID);
  r.Text("status", out.Status);
  r.Records("signatures", out.Signatures, [](const Json& j, SignXAdESResult& s) { return FromJson(j, s); });
  return r.Done();
}

Json ToJson(const AdditionalFileHash& v) {
  Json j = Json::object();
  j["source"] = v.Source;
  j["algorithm"] = v.Algorithm;
  j["value"] = v.Value;
  return j;
}

Json ToJson(const File& v) {
  Json j = Json::object();
  if (v.CollectionId) j["collection_id"] = *v.CollectionId;
  if (v.CollectionName) j["collection_name"] = *v.CollectionName;
  j["hash"] = v.Hash;
  if (!v.Hashes.empty()) j["hashes"] = detail::ListJson(v.Hashes);
  if (v.Status) j["status"] = *v.Status;
  if (!v.PublicClaimEncKey.empty()) j["claim_key"] = v.PublicClaimEncKey;
  j["name"] = v.Name;
  if (v.Priority) j["priority"] = *v.Priority;
  j["txHash"] = v.TxHash ? Json(*v.TxHash) : Json(nullptr);
  if (v.CreatedAt) j["created_at"] = FormatTime(*v.CreatedAt);
  if (v.RegisteredAt) j["registered_at"] = FormatTime(*v.RegisteredAt);
  if (v.TxHashRevoke) j["txHashRevoke"] = *v.TxHashRevoke;
  if (v.RevokedAt) j["revoked_at"] = FormatTime(*v.RevokedAt);
  if (v.Contract) j["contract"] = *v.Contract;
  if (v.Vellumark) j["vellumark"] = *v.Vellumark;
  if (!v.DocumentID.empty()) j["document_id"] = v.DocumentID;
  return j;
}

Json ToJson(const RegisterResponse& v) {
  Json j = Json::object();
  j["request_id"] = v.RequestID;
  return j;
}

Json ToJson(const SolicitationResponseSignature& v) {
  Json j = Json::object();
  j["file_hash"] = v.FileHash;
  j["signature_value"] = v.SignatureValue;
  return j;
}

Json ToJson(const SolicitationResponse& v) {
  Json j = Json::object();
  j["status"] = v.Status;
  j["signatures"] = detail::ListJson(v.Signatures);
  return j;
}

Json ToJson(const Hash& v) {
  Json j = Json::object();
  j["algorithm"] = v.Algorithm;
  j["value"] = v.Value;
  return j;
}

Json ToJson(const CreateFileParams& v) {
  Json j = Json::object();
  j["hashes"] = detail::ListJson(v.Hashes);
  j["name"] = v.Name;
  j["claim_key"] = v.ClaimKey;
  j["vellumark"] = v.Vellumark;
  j["form_status"] = v.FormStatus;
  j["id"] = v.Id;
  return j;
}

Json ToJson(const SignXAdESFile& v) {
  Json j = Json::object();
  j["file_id"] = v.FileID;
  j["name"] = v.Name;
  j["hash"] = v.Hash;
  j["hashes"] = detail::ListJson(v.Hashes);
  return j;
}

Json ToJson(const SignXAdESResult& v) {
  Json j = Json::object();
  j["file_id"] = v.FileID;
  j["file_hash"] = v.FileHash;
  j["signature_value"] = v.SignatureValue;
  return j;
}

Json ToJson(const SignXAdESResponse& v) {
  Json j = Json::object();
  j["request_id"] = v.RequestID;
  j["status"] = v.Status;
  j["signatures"] = detail::ListJson(v.Signatures);
  return j;
}

}  // namespace norvanta::api
