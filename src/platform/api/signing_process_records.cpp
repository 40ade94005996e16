#include "platform/api/signing_process_records.hpp"

namespace norvanta::api {

using json::FieldReader;
using detail::Json;
using detail::PutIfSet;

Status FromJson(const Json& v, SigningProcess& out) {
  FieldReader r(v, "SigningProcess");
  r.Text("process_id", out.ID);
  r.Text("name", out.Name);
  r.Text("owner_uid", out.OwnerUID);
  r.Record("created_at", out.CreatedAt, detail::DecodeTime);
  r.Text("status", out.Status);
  r.Texts("tag_ids", out.TagIDs);
  r.Flag("is_individual", out.IsIndividual);
  r.Int("total", out.Total);
  r.Int("signed", out.Signed);
  r.Int("cancelled", out.Cancelled);
  r.Records("signature_requests", out.SignatureRequests);
  r.Text("success_redirect_url", out.SuccessRedirectURL);
  r.Text("failure_redirect_url", out.FailureRedirectURL);
  return r.Done();
}

Status FromJson(const Json& v, SigningProcessList& out) {
  FieldReader r(v, "SigningProcessList");
  r.Records("content", out.Content);
  r.Int("total_pages", out.TotalPages);
  r.Int("total_elements", out.TotalElements);
  r.Int("page", out.Page);
  return r.Done();
}

Status FromJson(const Json& v, CreateSigningProcessRequest& out) {
  FieldReader r(v, "CreateSigningProcessRequest");
  r.Text("name", out.Name);
  r.Flag("is_individual", out.IsIndividual);
  r.Flag("send_email", out.SendEmail);
  r.Records("signers", out.Signers);
  r.Text("signature_card_template", out.SignatureCardTemplate);
  r.Text("reason", out.Reason);
  r.OptRecord("encryption_params", out.EncryptionParams);
  r.Text("success_redirect_url", out.SuccessRedirectURL);
  r.Text("failure_redirect_url", out.FailureRedirectURL);
  r.Text("team_space_id", out.TeamSpaceID);
  return r.Done();
}

Status FromJson(const Json& v, CancelSigningProcessRequest& out) {
  FieldReader r(v, "CancelSigningProcessRequest");
  r.Text("note", out.Note);
  return r.Done();
}

Status FromJson(const Json& v, CheckQESRequest& out) {
  FieldReader r(v, "CheckQESRequest");
  r.Text("phone_number", out.PhoneNumber);
  return r.Done();
}

Status FromJson(const Json& v, StatusForSigningResponse& out) {
  FieldReader r(v, "StatusForSigningResponse");
  r.Text("jurisdiction", out.Jurisdiction);
  r.Text("signatureLevel", out.SignatureLevel);
  r.Text("status", out.Status);
  r.Record("expirationDate", out.ExpirationDate, detail::DecodeTime);
  return r.Done();
}

Status FromJson(const Json& v, StatusForSigningResponses& out) {
  FieldReader r(v, "StatusForSigningResponses");
  r.Records("StatusForSigningResponse", out.StatusForSigningResponse);
  return r.Done();
}

Json ToJson(const SigningProcess& v) {
  Json j = Json::object();
  j["process_id"] = v.ID;
  j["name"] = v.Name;
  j["owner_uid"] = v.OwnerUID;
  j["created_at"] = detail::TimeJson(v.CreatedAt);
  j["status"] = v.Status;
  if (!v.TagIDs.empty()) j["tag_ids"] = detail::TextsJson(v.TagIDs);
  j["is_individual"] = v.IsIndividual;
  j["total"] = v.Total;
  j["signed"] = v.Signed;
  j["cancelled"] = v.Cancelled;
  if (!v.SignatureRequests.empty()) j["signature_requests"] = detail::ListJson(v.SignatureRequests);
  PutIfSet(j, "success_redirect_url", v.SuccessRedirectURL);
  PutIfSet(j, "failure_redirect_url", v.FailureRedirectURL);
  return j;
}

Json ToJson(const SigningProcessList& v) {
  Json j = Json::object();
  j["content"] = detail::ListJson(v.Content);
  j["total_pages"] = v.TotalPages;
  j["total_elements"] = v.TotalElements;
  j["page"] = v.Page;
  return j;
}

Json ToJson(const CreateSigningProcessRequest& v) {
  Json j = Json::object();
  j["name"] = v.Name;
  if (v.IsIndividual) j["is_individual"] = true;
  if (v.SendEmail) j["send_email"] = true;
  if (!v.Signers.empty()) j["signers"] = detail::ListJson(v.Signers);
  PutIfSet(j, "signature_card_template", v.SignatureCardTemplate);
  PutIfSet(j, "reason", v.Reason);
  if (v.EncryptionParams) j["encryption_params"] = ToJson(*v.EncryptionParams);
  PutIfSet(j, "success_redirect_url", v.SuccessRedirectURL);
  PutIfSet(j, "failure_redirect_url", v.FailureRedirectURL);
  PutIfSet(j, "team_space_id", v.TeamSpaceID);
  return j;
}

Json ToJson(const CancelSigningProcessRequest& v) {
  Json j = Json::object();
  PutIfSet(j, "note", v.Note);
  return j;
}

Json ToJson(const CheckQESRequest& v) {
  Json j = Json::object();
  j["phone_number"] = v.PhoneNumber;
  return j;
}

Json ToJson(const StatusForSigningResponse& v) {
  Json j = Json::object();
  j["jurisdiction"] = v.Jurisdiction;
  j["signatureLevel"] = v.SignatureLevel;
  j["status"] = v.Status;
  PutIfSet(j, "expirationDate", v.ExpirationDate);
  return j;
}

Json ToJson(const StatusForSigningResponses& v) {
  Json j = Json::object();
  j["StatusForSigningResponse"] = detail::ListJson(v.StatusForSigningResponse);
  return j;
}

}  // namespace norvanta::api
