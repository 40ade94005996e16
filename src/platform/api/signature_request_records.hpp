#pragma once
// Records of signature requests: signers, envelope items (the documents of a request),
// requests as the service reports them, comments, and the small request bodies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/account.hpp"
#include "platform/json/list.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api {

// A signer's personal data; its members sit directly in the object that embeds it.
struct IdentityData {
  std::string Name;         // "name", omitted when empty
  std::string FirstName;    // "first_name", omitted when empty
  std::string MiddleNames;  // "middle_names", omitted when empty
  std::string LastName;     // "last_name", omitted when empty
  std::string Email;        // "email"
  std::string MobilePhone;  // "mobile_phone", omitted when empty
  std::string Citizenship;  // "citizenship", omitted when empty
  std::string Birthday;     // "birthday", omitted when empty
  std::string Gender;       // "gender", omitted when empty
  std::string Domicile;     // "domicile", omitted when empty
};

// The service's error of one entry; a non-empty message in a returned signer entry means that
// the service could not create that signer's request.
struct ErrorRepresentation {
  std::string Message;  // "message"
};

struct SignaturePositionRepresentation {
  std::string Position;                   // "position"
  std::string LegalWeight;                // "legal_weight"
  std::string Jurisdiction;               // "jurisdiction"
  std::string Status;                     // "status"
  std::optional<std::int64_t> SignOrder;  // "sign_order", omitted when absent
};

// One document of a request. Its times are left out when zero.
struct EnvelopeItem {
  std::string DigitalArchiveLink;                                  // "link", omitted when empty
  std::string Filename;                                            // "filename"
  std::string LegalWeight;                                         // "legal_weight"
  std::string Jurisdiction;                                        // "jurisdiction"
  std::optional<std::int64_t> CollectionId;                        // "collection_id", omitted when absent
  std::string DocumentID;                                          // "document_id", omitted when empty
  std::string SignaturePosition;                                   // "signature_position", omitted when empty
  json::List<SignaturePositionRepresentation> SignaturePositions;  // "signature_positions", omitted when empty
  std::string FileID;                                              // "file_id", omitted when empty
  std::string Status;                                              // "status"
  json::Time CreatedAt;                                            // "created_at"
  json::Time UpdatedAt;                                            // "updated_at"
  json::Time SignedAt;                                             // "signed_at"
  json::Time DeclinedAt;                                           // "declined_at"
  json::Time ApprovedAt;                                           // "approved_at"
  json::Time CancelledAt;                                          // "cancelled_at"
};

// Written with the member name "URL" in capitals; read under any case.
struct Attachment {
  std::string Filename;  // "filename"
  std::string URL;       // "URL"
};

// The request key (URL-safe Base64) and the algorithm that protects it with a password.
struct EncryptionParams {
  std::string Key;                // "encryption_key"
  std::string PasswordAlgorithm;  // "password_algorithm"
};

// One signer entry: sent when a request is created and returned with its result. The members
// of IdentityData come first.
struct SignatureRequest : IdentityData {
  std::string ID;                                         // "id", omitted when empty
  std::string SignerToken;                                // "signer_token", omitted when empty
  json::List<EnvelopeItem> EnvelopeItems;                 // "envelope_items", omitted when empty
  ErrorRepresentation Error;                              // "error", always written
  std::string WebhookUrl;                                 // "webhook_url", omitted when empty
  std::string Language;                                   // "language", omitted when empty
  std::string SignaturePosition;                          // "signature_position", omitted when empty
  std::int64_t SignOrder = 0;                             // "sign_order"
  std::string Message;                                    // "message", omitted when empty
  std::string TransactionID;                              // "transaction_id", omitted when empty
  json::List<Attachment> Attachments;                     // "attachments", omitted when empty
  bool AutoSign = false;                                  // "auto_sign", omitted when false
  bool SelectiveSigning = false;                          // "selective_signing"
  bool RequireAMLCompliance = false;                      // "require_aml_compliance", omitted when false
  bool EnforceAccountSigning = false;                     // "enforce_account_signing", omitted when false
  bool SendEmail = false;                                 // "send_email", omitted when false
  std::string ParticipationRole;                          // "participation_role", omitted when empty
  std::string AppDomain;                                  // "app_domain", omitted when empty
  std::string SignatureCardTemplate;                      // "signature_card_template", omitted when empty
  std::string Reason;                                     // "reason", omitted when empty
  std::optional<api::EncryptionParams> EncryptionParams;  // "encryption_params", omitted when absent
};

// The body of a request creation and the record of its answer.
struct SignatureRequests {
  bool SendEmail = false;                                 // "send_email"
  std::string DigitalArchiveLink;                         // "link"
  json::List<SignatureRequest> SignatureRequests;         // "signers"
  std::string Filename;                                   // "filename"
  std::string LegalWeight;                                // "legal_weight"
  std::string Jurisdiction;                               // "jurisdiction"
  std::string DocumentID;                                 // "document_id"
  std::string SignatureCardTemplate;                      // "signature_card_template", omitted when empty
  std::string Reason;                                     // "reason", omitted when empty
  std::optional<api::EncryptionParams> EncryptionParams;  // "encryption_params", omitted when absent
  std::string SigningProcessID;                           // "signing_process_id", omitted when empty
  std::string SigningProcessName;                         // "signing_process_name", omitted when empty
  bool SigningProcessIsIndividual = false;                // "signing_process_is_individual", omitted when false
  std::string SuccessRedirectURL;                         // "success_redirect_url", omitted when empty
  std::string FailureRedirectURL;                         // "failure_redirect_url", omitted when empty
};

// What the creation operations take (not encoded as such).
struct CreateSignatureRequestParams {
  api::SignatureRequest SignatureRequest;  // the one signer
  std::optional<api::EncryptionParams> EncryptionParams;
  bool VLMEnabled = false;  // the documents carry the Vellumark QR code
  bool IsIndividual = false;
  std::string SigningProcessID;
  std::string SuccessRedirectURL;
  std::string FailureRedirectURL;
  std::string TeamSpaceID;
};

// A request as the service reports it.
struct SignatureRequestResponse {
  std::string ID;                          // "id"
  std::string SigningProcessID;            // "signing_process_id"
  std::string LegalWeight;                 // "legal_weight"
  std::string Jurisdiction;                // "jurisdiction"
  bool Cancelled = false;                  // "cancelled"
  bool Signed = false;                     // "signed"
  api::User Signer;                        // "signer"
  api::User Requester;                     // "requester"
  std::string Message;                     // "message", omitted when empty
  json::Time UsedIdentificationAt;         // "used_identification_at", omitted when absent
  std::string IdentificationMethod;        // "identification_method", omitted when empty
  json::List<EnvelopeItem> EnvelopeItems;  // "envelope_items", omitted when empty
  json::Time CreatedAt;                    // "created_at"
  std::string SignerToken;                 // "signer_token", omitted when empty
  std::string AppDomain;                   // "app_domain", omitted when empty

  // The signing link: AppDomain with the path "/sign" and the query keys
  // "signatureRequestID", "signerToken" and "signingProcessID" (the last two when set) put
  // into its query. Empty when AppDomain is empty or no URL.
  std::string BuildSigningURL() const;
};

struct Comment {
  std::string ID;                // "id"
  std::string SigningProcessID;  // "signing_process_id", omitted when empty
  std::string FileID;            // "file_id", omitted when empty
  std::string AuthorUID;         // "author_uid"
  std::string AuthorEmail;       // "author_email"
  std::string AuthorName;        // "author_name"
  std::string Content;           // "content"
  json::Time CreatedAt;          // "created_at"
};

// One document added to a request. Every member always written.
struct NewSignatureRequestFile {
  std::optional<std::int64_t> CollectionID;  // "collection_id", null when absent
  std::string DocumentID;                    // "document_id"
  std::string FileID;                        // "file_id"
  std::string Filename;                      // "filename"
  std::string FileURL;                       // "file_url"
  std::string SignaturePosition;             // "signature_position"
};

struct EditSignatureRequestsRequest {
  std::string SignatureID;  // "id"
  std::string Name;         // "name"
  std::string Email;        // "email"
};

struct SendReminderRequest {
  std::string SignatureRequestID;  // "signature_request_id"
  std::string Message;             // "message", omitted when empty
};

struct addFilesDTO {
  json::List<NewSignatureRequestFile> NewFiles;  // "new_envelope_items"
};

struct DeleteSignatureRequestsRequest {
  std::string Note;  // "note"
};

struct ConfirmDeclineSignatureRequestRequest {
  json::List<std::string> FileIDs;  // "file_ids", null when empty
};

struct DownloadEvidenceRequest {
  std::string SignatureRequestURL;  // "request_url"
  bool AllIdentities = false;       // "all"
};

Status FromJson(const nlohmann::ordered_json& v, IdentityData& out);
Status FromJson(const nlohmann::ordered_json& v, ErrorRepresentation& out);
Status FromJson(const nlohmann::ordered_json& v, SignaturePositionRepresentation& out);
Status FromJson(const nlohmann::ordered_json& v, EnvelopeItem& out);
Status FromJson(const nlohmann::ordered_json& v, Attachment& out);
Status FromJson(const nlohmann::ordered_json& v, EncryptionParams& out);
Status FromJson(const nlohmann::ordered_json& v, SignatureRequest& out);
Status FromJson(const nlohmann::ordered_json& v, SignatureRequests& out);
Status FromJson(const nlohmann::ordered_json& v, SignatureRequestResponse& out);
Status FromJson(const nlohmann::ordered_json& v, Comment& out);

nlohmann::ordered_json ToJson(const IdentityData& v);
nlohmann::ordered_json ToJson(const ErrorRepresentation& v);
nlohmann::ordered_json ToJson(const SignaturePositionRepresentation& v);
nlohmann::ordered_json ToJson(const EnvelopeItem& v);
nlohmann::ordered_json ToJson(const Attachment& v);
nlohmann::ordered_json ToJson(const EncryptionParams& v);
nlohmann::ordered_json ToJson(const SignatureRequest& v);
nlohmann::ordered_json ToJson(const SignatureRequests& v);
nlohmann::ordered_json ToJson(const SignatureRequestResponse& v);
nlohmann::ordered_json ToJson(const Comment& v);
nlohmann::ordered_json ToJson(const NewSignatureRequestFile& v);
nlohmann::ordered_json ToJson(const EditSignatureRequestsRequest& v);
nlohmann::ordered_json ToJson(const SendReminderRequest& v);
nlohmann::ordered_json ToJson(const addFilesDTO& v);
nlohmann::ordered_json ToJson(const DeleteSignatureRequestsRequest& v);
nlohmann::ordered_json ToJson(const ConfirmDeclineSignatureRequestRequest& v);
nlohmann::ordered_json ToJson(const DownloadEvidenceRequest& v);

}  // namespace norvanta::api
