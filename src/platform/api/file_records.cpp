#include "platform/api/file_records.hpp"

namespace norvanta::api {

using json::FieldReader;
using detail::Json;
using detail::PutIfSet;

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
  r.OptText("collection_name", out.CollectionName);
  r.Text("hash", out.Hash);
  r.Records("hashes", out.Hashes);
  r.OptText("status", out.Status);
  r.Text("claim_key", out.PublicClaimEncKey);
  r.Text("name", out.Name);
  r.OptText("priority", out.Priority);
  r.OptText("txHash", out.TxHash);
  r.Record("created_at", out.CreatedAt, detail::DecodeTime);
  r.Record("registered_at", out.RegisteredAt, detail::DecodeTime);
  r.OptText("txHashRevoke", out.TxHashRevoke);
  r.Record("revoked_at", out.RevokedAt, detail::DecodeTime);
  r.OptText("contract", out.Contract);
  r.OptFlag("vellumark", out.Vellumark);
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
  r.Records("signatures", out.Signatures);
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
  r.Records("signatures", out.Signatures);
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
  PutIfSet(j, "collection_id", v.CollectionId);
  PutIfSet(j, "collection_name", v.CollectionName);
  j["hash"] = v.Hash;
  if (!v.Hashes.empty()) j["hashes"] = detail::ListJson(v.Hashes);
  PutIfSet(j, "status", v.Status);
  PutIfSet(j, "claim_key", v.PublicClaimEncKey);
  j["name"] = v.Name;
  PutIfSet(j, "priority", v.Priority);
  j["txHash"] = v.TxHash ? Json(*v.TxHash) : Json(nullptr);
  PutIfSet(j, "created_at", v.CreatedAt);
  PutIfSet(j, "registered_at", v.RegisteredAt);
  PutIfSet(j, "txHashRevoke", v.TxHashRevoke);
  PutIfSet(j, "revoked_at", v.RevokedAt);
  PutIfSet(j, "contract", v.Contract);
  PutIfSet(j, "vellumark", v.Vellumark);
  PutIfSet(j, "document_id", v.DocumentID);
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
