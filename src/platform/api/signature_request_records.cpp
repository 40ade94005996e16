#include "platform/api/signature_request_records.hpp"

namespace norvanta::api {

using json::FieldReader;
using detail::Json;
using detail::PutIfSet;

namespace {

void ReadIdentityData(FieldReader& r, IdentityData& out) {
  r.Text("name", out.Name);
  r.Text("first_name", out.FirstName);
  r.Text("middle_names", out.MiddleNames);
  r.Text("last_name", out.LastName);
  r.Text("email", out.Email);
  r.Text("mobile_phone", out.MobilePhone);
  r.Text("citizenship", out.Citizenship);
  r.Text("birthday", out.Birthday);
  r.Text("gender", out.Gender);
  r.Text("domicile", out.Domicile);
}

}  // namespace

Status FromJson(const Json& v, IdentityData& out) {
  FieldReader r(v, "IdentityData");
  ReadIdentityData(r, out);
  return r.Done();
}

Status FromJson(const Json& v, ErrorRepresentation& out) {
  FieldReader r(v, "ErrorRepresentation");
  r.Text("message", out.Message);
  return r.Done();
}

Status FromJson(const Json& v, SignaturePositionRepresentation& out) {
  FieldReader r(v, "SignaturePositionRepresentation");
  r.Text("position", out.Position);
  r.Text("legal_weight", out.LegalWeight);
  r.Text("jurisdiction", out.Jurisdiction);
  r.Text("status", out.Status);
  r.OptInt("sign_order", out.SignOrder);
  return r.Done();
}

Status FromJson(const Json& v, EnvelopeItem& out) {
  FieldReader r(v, "EnvelopeItem");
  r.Text("link", out.DigitalArchiveLink);
  r.Text("filename", out.Filename);
  r.Text("legal_weight", out.LegalWeight);
  r.Text("jurisdiction", out.Jurisdiction);
  r.OptInt("collection_id", out.CollectionId);
  r.Text("document_id", out.DocumentID);
  r.Text("signature_position", out.SignaturePosition);
  r.Records("signature_positions", out.SignaturePositions);
  r.Text("file_id", out.FileID);
  r.Text("status", out.Status);
  r.Record("created_at", out.CreatedAt, detail::DecodeTime);
  r.Record("updated_at", out.UpdatedAt, detail::DecodeTime);
  r.Record("signed_at", out.SignedAt, detail::DecodeTime);
  r.Record("declined_at", out.DeclinedAt, detail::DecodeTime);
  r.Record("approved_at", out.ApprovedAt, detail::DecodeTime);
  r.Record("cancelled_at", out.CancelledAt, detail::DecodeTime);
  return r.Done();
}

Status FromJson(const Json& v, Attachment& out) {
  FieldReader r(v, "Attachment");
  r.Text("filename", out.Filename);
  r.Text("URL", out.URL);
  return r.Done();
}

Status FromJson(const Json& v, EncryptionParams& out) {
  FieldReader r(v, "EncryptionParams");
  r.Text("encryption_key", out.Key);
  r.Text("password_algorithm", out.PasswordAlgorithm);
  return r.Done();
}

Status FromJson(const Json& v, SignatureRequest& out) {
  FieldReader r(v, "SignatureRequest");
  ReadIdentityData(r, out);
  r.Text("id", out.ID);
  r.Text("signer_token", out.SignerToken);
  r.Records("envelope_items", out.EnvelopeItems);
  r.Record("error", out.Error);
  r.Text("webhook_url", out.WebhookUrl);
  r.Text("language", out.Language);
  r.Text("signature_position", out.SignaturePosition);
  r.Int("sign_order", out.SignOrder);
  r.Text("message", out.Message);
  r.Text("transaction_id", out.TransactionID);
  r.Records("attachments", out.Attachments);
  r.Flag("auto_sign", out.AutoSign);
  r.Flag("selective_signing", out.SelectiveSigning);
  r.Flag("require_aml_compliance", out.RequireAMLCompliance);
  r.Flag("enforce_account_signing", out.EnforceAccountSigning);
  r.Flag("send_email", out.SendEmail);
  r.Text("participation_role", out.ParticipationRole);
  r.Text("app_domain", out.AppDomain);
  r.Text("signature_card_template", out.SignatureCardTemplate);
  r.Text("reason", out.Reason);
  r.OptRecord("encryption_params", out.EncryptionParams);
  return r.Done();
}

Status FromJson(const Json& v, SignatureRequests& out) {
  FieldReader r(v, "SignatureRequests");
  r.Flag("send_email", out.SendEmail);
  r.Text("link", out.DigitalArchiveLink);
  r.Records("signers", out.SignatureRequests);
  r.Text("filename", out.Filename);
  r.Text("legal_weight", out.LegalWeight);
  r.Text("jurisdiction", out.Jurisdiction);
  r.Text("document_id", out.DocumentID);
  r.Text("signature_card_template", out.SignatureCardTemplate);
  r.Text("reason", out.Reason);
  r.OptRecord("encryption_params", out.EncryptionParams);
  r.Text("signing_process_id", out.SigningProcessID);
  r.Text("signing_process_name", out.SigningProcessName);
  r.Flag("signing_process_is_individual", out.SigningProcessIsIndividual);
  r.Text("success_redirect_url", out.SuccessRedirectURL);
  r.Text("failure_redirect_url", out.FailureRedirectURL);
  return r.Done();
}

Status FromJson(const Json& v, SignatureRequestResponse& out) {
  FieldReader r(v, "SignatureRequestResponse");
  r.Text("id", out.ID);
  r.Text("signing_process_id", out.SigningProcessID);
  r.Text("legal_weight", out.LegalWeight);
  r.Text("jurisdiction", out.Jurisdiction);
  r.Flag("cancelled", out.Cancelled);
  r.Flag("signed", out.Signed);
  r.Record("signer", out.Signer);
  r.Record("requester", out.Requester);
  r.Text("message", out.Message);
  r.Record("used_identification_at", out.UsedIdentificationAt, detail::DecodeTime);
  r.Text("identification_method", out.IdentificationMethod);
  r.Records("envelope_items", out.EnvelopeItems);
  r.Record("created_at", out.CreatedAt, detail::DecodeTime);
  r.Text("signer_token", out.SignerToken);
  r.Text("app_domain", out.AppDomain);
  return r.Done();
}

Status FromJson(const Json& v, Comment& out) {
  FieldReader r(v, "Comment");
  r.Text("id", out.ID);
  r.Text("signing_process_id", out.SigningProcessID);
  r.Text("file_id", out.FileID);
  r.Text("author_uid", out.AuthorUID);
  r.Text("author_email", out.AuthorEmail);
  r.Text("author_name", out.AuthorName);
  r.Text("content", out.Content);
  r.Record("created_at", out.CreatedAt, detail::DecodeTime);
  return r.Done();
}

void PutIdentityData(Json& j, const IdentityData& v) {
  PutIfSet(j, "name", v.Name);
  PutIfSet(j, "first_name", v.FirstName);
  PutIfSet(j, "middle_names", v.MiddleNames);
  PutIfSet(j, "last_name", v.LastName);
  j["email"] = v.Email;
  PutIfSet(j, "mobile_phone", v.MobilePhone);
  PutIfSet(j, "citizenship", v.Citizenship);
  PutIfSet(j, "birthday", v.Birthday);
  PutIfSet(j, "gender", v.Gender);
  PutIfSet(j, "domicile", v.Domicile);
}

Json ToJson(const ErrorRepresentation& v) {
  Json j = Json::object();
  j["message"] = v.Message;
  return j;
}

Json ToJson(const SignaturePositionRepresentation& v) {
  Json j = Json::object();
  j["position"] = v.Position;
  j["legal_weight"] = v.LegalWeight;
  j["jurisdiction"] = v.Jurisdiction;
  j["status"] = v.Status;
  PutIfSet(j, "sign_order", v.SignOrder);
  return j;
}

Json ToJson(const EnvelopeItem& v) {
  Json j = Json::object();
  PutIfSet(j, "link", v.DigitalArchiveLink);
  j["filename"] = v.Filename;
  j["legal_weight"] = v.LegalWeight;
  j["jurisdiction"] = v.Jurisdiction;
  PutIfSet(j, "collection_id", v.CollectionId);
  PutIfSet(j, "document_id", v.DocumentID);
  PutIfSet(j, "signature_position", v.SignaturePosition);
  if (!v.SignaturePositions.empty()) j["signature_positions"] = detail::ListJson(v.SignaturePositions);
  PutIfSet(j, "file_id", v.FileID);
  j["status"] = v.Status;
  PutIfSet(j, "created_at", v.CreatedAt);
  PutIfSet(j, "updated_at", v.UpdatedAt);
  PutIfSet(j, "signed_at", v.SignedAt);
  PutIfSet(j, "declined_at", v.DeclinedAt);
  PutIfSet(j, "approved_at", v.ApprovedAt);
  PutIfSet(j, "cancelled_at", v.CancelledAt);
  return j;
}

Json ToJson(const Attachment& v) {
  Json j = Json::object();
  j["filename"] = v.Filename;
  j["URL"] = v.URL;
  return j;
}

Json ToJson(const EncryptionParams& v) {
  Json j = Json::object();
  j["encryption_key"] = v.Key;
  j["password_algorithm"] = v.PasswordAlgorithm;
  return j;
}

Json ToJson(const SignatureRequest& v) {
  Json j = Json::object();
  PutIdentityData(j, v);
  PutIfSet(j, "id", v.ID);
  PutIfSet(j, "signer_token", v.SignerToken);
  if (!v.EnvelopeItems.empty()) j["envelope_items"] = detail::ListJson(v.EnvelopeItems);
  j["error"] = ToJson(v.Error);
  PutIfSet(j, "webhook_url", v.WebhookUrl);
  PutIfSet(j, "language", v.Language);
  PutIfSet(j, "signature_position", v.SignaturePosition);
  j["sign_order"] = v.SignOrder;
  PutIfSet(j, "message", v.Message);
  PutIfSet(j, "transaction_id", v.TransactionID);
  if (!v.Attachments.empty()) j["attachments"] = detail::ListJson(v.Attachments);
  if (v.AutoSign) j["auto_sign"] = true;
  j["selective_signing"] = v.SelectiveSigning;
  if (v.RequireAMLCompliance) j["require_aml_compliance"] = true;
  if (v.EnforceAccountSigning) j["enforce_account_signing"] = true;
  if (v.SendEmail) j["send_email"] = true;
  PutIfSet(j, "participation_role", v.ParticipationRole);
  PutIfSet(j, "app_domain", v.AppDomain);
  PutIfSet(j, "signature_card_template", v.SignatureCardTemplate);
  PutIfSet(j, "reason", v.Reason);
  if (v.EncryptionParams) j["encryption_params"] = ToJson(*v.EncryptionParams);
  return j;
}

Json ToJson(const SignatureRequests& v) {
  Json j = Json::object();
  j["send_email"] = v.SendEmail;
  j["link"] = v.DigitalArchiveLink;
  j["signers"] = detail::ListJson(v.SignatureRequests);
  j["filename"] = v.Filename;
  j["legal_weight"] = v.LegalWeight;
  j["jurisdiction"] = v.Jurisdiction;
  j["document_id"] = v.DocumentID;
  PutIfSet(j, "signature_card_template", v.SignatureCardTemplate);
  PutIfSet(j, "reason", v.Reason);
  if (v.EncryptionParams) j["encryption_params"] = ToJson(*v.EncryptionParams);
  PutIfSet(j, "signing_process_id", v.SigningProcessID);
  PutIfSet(j, "signing_process_name", v.SigningProcessName);
  if (v.SigningProcessIsIndividual) j["signing_process_is_individual"] = true;
  PutIfSet(j, "success_redirect_url", v.SuccessRedirectURL);
  PutIfSet(j, "failure_redirect_url", v.FailureRedirectURL);
  return j;
}

Json ToJson(const SignatureRequestResponse& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  j["signing_process_id"] = v.SigningProcessID;
  j["legal_weight"] = v.LegalWeight;
  j["jurisdiction"] = v.Jurisdiction;
  j["cancelled"] = v.Cancelled;
  j["signed"] = v.Signed;
  j["signer"] = ToJson(v.Signer);
  j["requester"] = ToJson(v.Requester);
  PutIfSet(j, "message", v.Message);
  PutIfSet(j, "used_identification_at", v.UsedIdentificationAt);
  PutIfSet(j, "identification_method", v.IdentificationMethod);
  if (!v.EnvelopeItems.empty()) j["envelope_items"] = detail::ListJson(v.EnvelopeItems);
  j["created_at"] = detail::TimeJson(v.CreatedAt);
  PutIfSet(j, "signer_token", v.SignerToken);
  PutIfSet(j, "app_domain", v.AppDomain);
  return j;
}

Json ToJson(const Comment& v) {
  Json j = Json::object();
  j["id"] = v.ID;
  PutIfSet(j, "signing_process_id", v.SigningProcessID);
  PutIfSet(j, "file_id", v.FileID);
  j["author_uid"] = v.AuthorUID;
  j["author_email"] = v.AuthorEmail;
  j["author_name"] = v.AuthorName;
  j["content"] = v.Content;
  j["created_at"] = detail::TimeJson(v.CreatedAt);
  return j;
}

Json ToJson(const NewSignatureRequestFile& v) {
  Json j = Json::object();
  j["collection_id"] = v.CollectionID ? Json(*v.CollectionID) : Json(nullptr);
  j["document_id"] = v.DocumentID;
  j["file_id"] = v.FileID;
  j["filename"] = v.Filename;
  j["file_url"] = v.FileURL;
  j["signature_position"] = v.SignaturePosition;
  return j;
}

Json ToJson(const EditSignatureRequestsRequest& v) {
  Json j = Json::object();
  j["id"] = v.SignatureID;
  j["name"] = v.Name;
  j["email"] = v.Email;
  return j;
}

Json ToJson(const SendReminderRequest& v) {
  Json j = Json::object();
  j["signature_request_id"] = v.SignatureRequestID;
  PutIfSet(j, "message", v.Message);
  return j;
}

Json ToJson(const addFilesDTO& v) {
  Json j = Json::object();
  j["new_envelope_items"] = detail::ListJson(v.NewFiles);
  return j;
}

Json ToJson(const DeleteSignatureRequestsRequest& v) {
  Json j = Json::object();
  j["note"] = v.Note;
  return j;
}

Json ToJson(const ConfirmDeclineSignatureRequestRequest& v) {
  Json j = Json::object();
  j["file_ids"] = detail::TextsJson(v.FileIDs);
  return j;
}

Json ToJson(const DownloadEvidenceRequest& v) {
  Json j = Json::object();
  j["request_url"] = v.SignatureRequestURL;
  j["all"] = v.AllIdentities;
  return j;
}

}  // namespace norvanta::api
