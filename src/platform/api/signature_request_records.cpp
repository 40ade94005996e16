/*
 * Maps the signature request records to and from JSON. Each record converted here has one
 * constexpr table that pairs its members with their JSON names and marks those left out when
 * empty. The FromJson and ToJson overloads at the end only hand a record and its table to
 * json::Read or json::Write, so both directions share the same names. A change to the JSON shape
 * is therefore made in a table, not in the functions. Records that serve only as request bodies
 * have a ToJson but no FromJson.
 */
#include "platform/api/signature_request_records.hpp"

#include "platform/json/record.hpp"

namespace norvanta::api {

namespace {

using json::Field;
using json::Json;
using json::kOmitEmpty;

// Email is the one identity member without kOmitEmpty, so it is written even when empty.
// kSignatureRequest takes in this whole table, so a member added here also appears in signer
// entries, and its JSON name must not clash with one there.
constexpr auto kIdentityData = json::Describe(
    "IdentityData", Field(&IdentityData::Name, "name", kOmitEmpty),
    Field(&IdentityData::FirstName, "first_name", kOmitEmpty),
    Field(&IdentityData::MiddleNames, "middle_names", kOmitEmpty),
    Field(&IdentityData::LastName, "last_name", kOmitEmpty), Field(&IdentityData::Email, "email"),
    Field(&IdentityData::MobilePhone, "mobile_phone", kOmitEmpty),
    Field(&IdentityData::Citizenship, "citizenship", kOmitEmpty),
    Field(&IdentityData::Birthday, "birthday", kOmitEmpty), Field(&IdentityData::Gender, "gender", kOmitEmpty),
    Field(&IdentityData::Domicile, "domicile", kOmitEmpty));

// The message is written even when empty, so a signer entry without an error still has an "error"
// object. Code that looks for a failure has to test the message, not the presence of the object.
constexpr auto kErrorRepresentation =
    json::Describe("ErrorRepresentation", Field(&ErrorRepresentation::Message, "message"));

// SignOrder is optional here, which keeps a position without an order apart from one with order 0.
// The SignOrder of a signer entry is a plain integer and has no such distinction.
constexpr auto kSignaturePositionRepresentation =
    json::Describe("SignaturePositionRepresentation", Field(&SignaturePositionRepresentation::Position, "position"),
                   Field(&SignaturePositionRepresentation::LegalWeight, "legal_weight"),
                   Field(&SignaturePositionRepresentation::Jurisdiction, "jurisdiction"),
                   Field(&SignaturePositionRepresentation::Status, "status"),
                   Field(&SignaturePositionRepresentation::SignOrder, "sign_order", kOmitEmpty));

// The "signature_position" string and the "signature_positions" list are independent members;
// neither is derived from the other here. With kOmitEmpty on all six times, an item whose SignedAt
// is zero has no "signed_at" rather than a zero date.
constexpr auto kEnvelopeItem = json::Describe(
    "EnvelopeItem", Field(&EnvelopeItem::DigitalArchiveLink, "link", kOmitEmpty),
    Field(&EnvelopeItem::Filename, "filename"), Field(&EnvelopeItem::LegalWeight, "legal_weight"),
    Field(&EnvelopeItem::Jurisdiction, "jurisdiction"), Field(&EnvelopeItem::CollectionId, "collection_id", kOmitEmpty),
    Field(&EnvelopeItem::DocumentID, "document_id", kOmitEmpty),
    Field(&EnvelopeItem::SignaturePosition, "signature_position", kOmitEmpty),
    Field(&EnvelopeItem::SignaturePositions, "signature_positions", kOmitEmpty),
    Field(&EnvelopeItem::FileID, "file_id", kOmitEmpty), Field(&EnvelopeItem::Status, "status"),
    Field(&EnvelopeItem::CreatedAt, "created_at", kOmitEmpty),
    Field(&EnvelopeItem::UpdatedAt, "updated_at", kOmitEmpty), Field(&EnvelopeItem::SignedAt, "signed_at", kOmitEmpty),
    Field(&EnvelopeItem::DeclinedAt, "declined_at", kOmitEmpty),
    Field(&EnvelopeItem::ApprovedAt, "approved_at", kOmitEmpty),
    Field(&EnvelopeItem::CancelledAt, "cancelled_at", kOmitEmpty));

// The capitals in "URL" are part of the written name; changing them to match the other tables
// would change the JSON that is sent.
constexpr auto kAttachment =
    json::Describe("Attachment", Field(&Attachment::Filename, "filename"), Field(&Attachment::URL, "URL"));

// Both members are written even when empty. Whether the object appears at all is settled by the
// records that hold it as an optional with kOmitEmpty.
constexpr auto kEncryptionParams = json::Describe("EncryptionParams", Field(&EncryptionParams::Key, "encryption_key"),
                                                  Field(&EncryptionParams::PasswordAlgorithm, "password_algorithm"));

// Passing kIdentityData where a Field would stand puts the inherited members straight into the
// signer object: Citizenship "DE" and Language "de" become "citizenship" and "language" side by
// side, with no nested object. SignOrder and SelectiveSigning lack kOmitEmpty, so 0 and false are
// written for them, whereas a false AutoSign or SendEmail leaves no member.
constexpr auto kSignatureRequest = json::Describe(
    "SignatureRequest", kIdentityData, Field(&SignatureRequest::ID, "id", kOmitEmpty),
    Field(&SignatureRequest::SignerToken, "signer_token", kOmitEmpty),
    Field(&SignatureRequest::EnvelopeItems, "envelope_items", kOmitEmpty), Field(&SignatureRequest::Error, "error"),
    Field(&SignatureRequest::WebhookUrl, "webhook_url", kOmitEmpty),
    Field(&SignatureRequest::Language, "language", kOmitEmpty),
    Field(&SignatureRequest::SignaturePosition, "signature_position", kOmitEmpty),
    Field(&SignatureRequest::SignOrder, "sign_order"), Field(&SignatureRequest::Message, "message", kOmitEmpty),
    Field(&SignatureRequest::TransactionID, "transaction_id", kOmitEmpty),
    Field(&SignatureRequest::Attachments, "attachments", kOmitEmpty),
    Field(&SignatureRequest::AutoSign, "auto_sign", kOmitEmpty),
    Field(&SignatureRequest::SelectiveSigning, "selective_signing"),
    Field(&SignatureRequest::RequireAMLCompliance, "require_aml_compliance", kOmitEmpty),
    Field(&SignatureRequest::EnforceAccountSigning, "enforce_account_signing", kOmitEmpty),
    Field(&SignatureRequest::SendEmail, "send_email", kOmitEmpty),
    Field(&SignatureRequest::ParticipationRole, "participation_role", kOmitEmpty),
    Field(&SignatureRequest::AppDomain, "app_domain", kOmitEmpty),
    Field(&SignatureRequest::SignatureCardTemplate, "signature_card_template", kOmitEmpty),
    Field(&SignatureRequest::Reason, "reason", kOmitEmpty),
    Field(&SignatureRequest::EncryptionParams, "encryption_params", kOmitEmpty));

// The list of signer entries is called "signers" in JSON. Its C++ member shares the name of the
// struct, which the language allows only while the struct has no user-declared constructor.
// SendEmail is written here even when false, unlike the member of the same name in a signer entry.
constexpr auto kSignatureRequests = json::Describe(
    "SignatureRequests", Field(&SignatureRequests::SendEmail, "send_email"),
    Field(&SignatureRequests::DigitalArchiveLink, "link"), Field(&SignatureRequests::SignatureRequests, "signers"),
    Field(&SignatureRequests::Filename, "filename"), Field(&SignatureRequests::LegalWeight, "legal_weight"),
    Field(&SignatureRequests::Jurisdiction, "jurisdiction"), Field(&SignatureRequests::DocumentID, "document_id"),
    Field(&SignatureRequests::SignatureCardTemplate, "signature_card_template", kOmitEmpty),
    Field(&SignatureRequests::Reason, "reason", kOmitEmpty),
    Field(&SignatureRequests::EncryptionParams, "encryption_params", kOmitEmpty),
    Field(&SignatureRequests::SigningProcessID, "signing_process_id", kOmitEmpty),
    Field(&SignatureRequests::SigningProcessName, "signing_process_name", kOmitEmpty),
    Field(&SignatureRequests::SigningProcessIsIndividual, "signing_process_is_individual", kOmitEmpty),
    Field(&SignatureRequests::SuccessRedirectURL, "success_redirect_url", kOmitEmpty),
    Field(&SignatureRequests::FailureRedirectURL, "failure_redirect_url", kOmitEmpty));

// CreatedAt lacks kOmitEmpty, unlike its namesake in kEnvelopeItem, so "created_at" is written for
// a zero time as well. "app_domain" can be absent, and a record read without it gives an empty
// signing link.
constexpr auto kSignatureRequestResponse = json::Describe(
    "SignatureRequestResponse", Field(&SignatureRequestResponse::ID, "id"),
    Field(&SignatureRequestResponse::SigningProcessID, "signing_process_id"),
    Field(&SignatureRequestResponse::LegalWeight, "legal_weight"),
    Field(&SignatureRequestResponse::Jurisdiction, "jurisdiction"),
    Field(&SignatureRequestResponse::Cancelled, "cancelled"), Field(&SignatureRequestResponse::Signed, "signed"),
    Field(&SignatureRequestResponse::Signer, "signer"), Field(&SignatureRequestResponse::Requester, "requester"),
    Field(&SignatureRequestResponse::Message, "message", kOmitEmpty),
    Field(&SignatureRequestResponse::UsedIdentificationAt, "used_identification_at", kOmitEmpty),
    Field(&SignatureRequestResponse::IdentificationMethod, "identification_method", kOmitEmpty),
    Field(&SignatureRequestResponse::EnvelopeItems, "envelope_items", kOmitEmpty),
    Field(&SignatureRequestResponse::CreatedAt, "created_at"),
    Field(&SignatureRequestResponse::SignerToken, "signer_token", kOmitEmpty),
    Field(&SignatureRequestResponse::AppDomain, "app_domain", kOmitEmpty));

// Only the signing process and file ids can be left out; the author, content and time members are
// written even when empty.
constexpr auto kComment = json::Describe(
    "Comment", Field(&Comment::ID, "id"), Field(&Comment::SigningProcessID, "signing_process_id", kOmitEmpty),
    Field(&Comment::FileID, "file_id", kOmitEmpty), Field(&Comment::AuthorUID, "author_uid"),
    Field(&Comment::AuthorEmail, "author_email"), Field(&Comment::AuthorName, "author_name"),
    Field(&Comment::Content, "content"), Field(&Comment::CreatedAt, "created_at"));

// No member has kOmitEmpty, so the object has the same six names each time. An unset CollectionID
// is sent as null here, whereas kEnvelopeItem leaves the member out.
constexpr auto kNewSignatureRequestFile = json::Describe(
    "NewSignatureRequestFile", Field(&NewSignatureRequestFile::CollectionID, "collection_id"),
    Field(&NewSignatureRequestFile::DocumentID, "document_id"), Field(&NewSignatureRequestFile::FileID, "file_id"),
    Field(&NewSignatureRequestFile::Filename, "filename"), Field(&NewSignatureRequestFile::FileURL, "file_url"),
    Field(&NewSignatureRequestFile::SignaturePosition, "signature_position"));

// Name and Email are both written each time, so a caller that sets only one still sends the other
// as an empty string.
constexpr auto kEditSignatureRequestsRequest = json::Describe(
    "EditSignatureRequestsRequest", Field(&EditSignatureRequestsRequest::SignatureID, "id"),
    Field(&EditSignatureRequestsRequest::Name, "name"), Field(&EditSignatureRequestsRequest::Email, "email"));

// An empty Message leaves a body with "signature_request_id" alone.
constexpr auto kSendReminderRequest =
    json::Describe("SendReminderRequest", Field(&SendReminderRequest::SignatureRequestID, "signature_request_id"),
                   Field(&SendReminderRequest::Message, "message", kOmitEmpty));

// The body is an object whose one member holds the list, not a bare array.
constexpr auto kAddFiles = json::Describe("addFilesDTO", Field(&addFilesDTO::NewFiles, "new_envelope_items"));

// A deletion without a note still sends "note", as an empty string.
constexpr auto kDeleteSignatureRequestsRequest =
    json::Describe("DeleteSignatureRequestsRequest", Field(&DeleteSignatureRequestsRequest::Note, "note"));

// Adding kOmitEmpty here would turn the null sent for an empty list into a missing member.
constexpr auto kConfirmDecline = json::Describe("ConfirmDeclineSignatureRequestRequest",
                                                Field(&ConfirmDeclineSignatureRequestRequest::FileIDs, "file_ids"));

// "all" is written even when false, so the body states the choice either way.
constexpr auto kDownloadEvidenceRequest =
    json::Describe("DownloadEvidenceRequest", Field(&DownloadEvidenceRequest::SignatureRequestURL, "request_url"),
                   Field(&DownloadEvidenceRequest::AllIdentities, "all"));

}  // namespace

// Json has to be the same type as the nlohmann::ordered_json of the header's declarations;
// otherwise these would define different overloads and leave the declared ones without a body.
Status FromJson(const Json& v, IdentityData& out) { return json::Read(v, out, kIdentityData); }
Status FromJson(const Json& v, ErrorRepresentation& out) { return json::Read(v, out, kErrorRepresentation); }
Status FromJson(const Json& v, SignaturePositionRepresentation& out) {
  return json::Read(v, out, kSignaturePositionRepresentation);
}
Status FromJson(const Json& v, EnvelopeItem& out) { return json::Read(v, out, kEnvelopeItem); }
Status FromJson(const Json& v, Attachment& out) { return json::Read(v, out, kAttachment); }
Status FromJson(const Json& v, EncryptionParams& out) { return json::Read(v, out, kEncryptionParams); }
Status FromJson(const Json& v, SignatureRequest& out) { return json::Read(v, out, kSignatureRequest); }
Status FromJson(const Json& v, SignatureRequests& out) { return json::Read(v, out, kSignatureRequests); }
Status FromJson(const Json& v, SignatureRequestResponse& out) { return json::Read(v, out, kSignatureRequestResponse); }
Status FromJson(const Json& v, Comment& out) { return json::Read(v, out, kComment); }

Json ToJson(const IdentityData& v) { return json::Write(v, kIdentityData); }
Json ToJson(const ErrorRepresentation& v) { return json::Write(v, kErrorRepresentation); }
Json ToJson(const SignaturePositionRepresentation& v) { return json::Write(v, kSignaturePositionRepresentation); }
Json ToJson(const EnvelopeItem& v) { return json::Write(v, kEnvelopeItem); }
Json ToJson(const Attachment& v) { return json::Write(v, kAttachment); }
Json ToJson(const EncryptionParams& v) { return json::Write(v, kEncryptionParams); }
// SignatureRequest derives from IdentityData, so without this overload a signer entry would still
// compile against the IdentityData one and silently lose everything but the identity members. The
// same holds for its FromJson.
Json ToJson(const SignatureRequest& v) { return json::Write(v, kSignatureRequest); }
Json ToJson(const SignatureRequests& v) { return json::Write(v, kSignatureRequests); }
Json ToJson(const SignatureRequestResponse& v) { return json::Write(v, kSignatureRequestResponse); }
Json ToJson(const Comment& v) { return json::Write(v, kComment); }
Json ToJson(const NewSignatureRequestFile& v) { return json::Write(v, kNewSignatureRequestFile); }
Json ToJson(const EditSignatureRequestsRequest& v) { return json::Write(v, kEditSignatureRequestsRequest); }
Json ToJson(const SendReminderRequest& v) { return json::Write(v, kSendReminderRequest); }
Json ToJson(const addFilesDTO& v) { return json::Write(v, kAddFiles); }
Json ToJson(const DeleteSignatureRequestsRequest& v) { return json::Write(v, kDeleteSignatureRequestsRequest); }
Json ToJson(const ConfirmDeclineSignatureRequestRequest& v) { return json::Write(v, kConfirmDecline); }
Json ToJson(const DownloadEvidenceRequest& v) { return json::Write(v, kDownloadEvidenceRequest); }

}  // namespace norvanta::api
