#include "platform/docapi/model.hpp"

namespace norvanta::docapi::model {

using json::FieldReader;

Status FromJson(const Json& v, User& out) {
  FieldReader r(v, "User");
  r.Text("uid", out.UID);
  return r.Done();
}

Status FromJson(const Json& v, SignatureRepresentation& out) {
  FieldReader r(v, "SignatureRepresentation");
  r.Text("id", out.ID);
  r.Parsed("signed_at", out.SignedAt, "time", api::ParseTime);
  r.Text("signer_uid", out.SignerUID);
  r.Text("file_hash", out.FileHash);
  r.Text("file_id", out.FileID);
  r.Text("signature_value", out.SignatureValue);
  r.Texts("crls", out.CRLs);
  r.Texts("ocsps", out.OCSPs);
  return r.Done();
}

Status FromJson(const Json& v, GetSignaturesResponse& out) {
  FieldReader r(v, "GetSignaturesResponse");
  r.Records("signatures", out.Signatures);
  return r.Done();
}

Status FromJson(const Json& v, EnvelopeItem& out) {
  FieldReader r(v, "EnvelopeItem");
  r.Text("link", out.DigitalArchiveLink);
  r.Text("filename", out.Filename);
  r.Text("file_id", out.FileID);
  return r.Done();
}

Status FromJson(const Json& v, SignatureRequestResponse& out) {
  FieldReader r(v, "SignatureRequestResponse");
  r.Text("id", out.ID);
  r.Records("envelope_items", out.EnvelopeItems);
  r.Record("requester", out.Requester);
  r.Record("signer", out.Signer);
  return r.Done();
}

Status FromJson(const Json& v, AcquireLockResponse& out) {
  FieldReader r(v, "AcquireLockResponse");
  r.Text("access_token", out.AccessToken);
  r.Int("expires_at", out.ExpiresAt);
  r.Int("issued_at", out.IssuedAt);
  return r.Done();
}

Status FromJson(const Json& v, ErrorRepresentation& out) {
  FieldReader r(v, "ErrorRepresentation");
  r.Text("message", out.Message);
  return r.Done();
}

Status FromJson(const Json& v, FileSignResponse& out) {
  FieldReader r(v, "FileSignResponse");
  r.Text("request_id", out.RequestID);
  r.Text("status", out.Status);
  r.Records("signatures", out.Signatures);
  r.Text("consent_url", out.ConsentURL);
  r.Text("sign_url", out.SignURL);
  r.Texts("crls", out.CRLs);
  r.Texts("ocsps", out.OCSPs);
  return r.Done();
}

Json ToJson(const ShortenerRequest& v) {
  Json j = Json::object();
  j["identifier"] = v.Identifier;
  j["fileURL"] = v.FileURL;
  return j;
}

Json ToJson(const FileSignRequest& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  api::detail::PutIfSet(j, "collection_id", v.CollectionID);
  j["hash"] = v.Hash;
  if (!v.Hashes.empty()) j["hashes"] = api::detail::ListJson(v.Hashes);
  j["name"] = v.Name;
  api::detail::PutIfSet(j, "url", v.URL);
  j["document_id"] = v.DocumentID;
  j["signed_at"] = api::FormatTime(v.SignedAt);
  api::detail::PutIfSet(j, "vellumark", v.Vellumark);
  return j;
}

}  // namespace norvanta::docapi::model
