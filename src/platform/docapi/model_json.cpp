/*
 * Binds each record of the model to its JSON member names through one constexpr table, and
 * implements the declared FromJson and ToJson overloads as one-line calls of json::Read and
 * json::Write with that table. The tables are private to this translation unit, so other code
 * reaches them through the overloads. A record that is received here has just a FromJson and one
 * that is sent just a ToJson, so giving a record the other direction takes a new overload but no
 * second table.
 */
#include "platform/docapi/model.hpp"

#include "platform/json/record.hpp"

namespace norvanta::docapi::model {

namespace {

using json::Field;
using json::kOmitEmpty;

constexpr auto kUser = json::Describe("User", Field(&User::UID, "uid", kOmitEmpty));

constexpr auto kSignatureRepresentation = json::Describe(
    "SignatureRepresentation", Field(&SignatureRepresentation::ID, "id"),
    Field(&SignatureRepresentation::SignedAt, "signed_at"), Field(&SignatureRepresentation::SignerUID, "signer_uid"),
    Field(&SignatureRepresentation::FileHash, "file_hash"), Field(&SignatureRepresentation::FileID, "file_id"),
    Field(&SignatureRepresentation::SignatureValue, "signature_value"), Field(&SignatureRepresentation::CRLs, "crls"),
    Field(&SignatureRepresentation::OCSPs, "ocsps"));

constexpr auto kGetSignaturesResponse =
    json::Describe("GetSignaturesResponse", Field(&GetSignaturesResponse::Signatures, "signatures"));

constexpr auto kEnvelopeItem =
    json::Describe("EnvelopeItem", Field(&EnvelopeItem::DigitalArchiveLink, "link", kOmitEmpty),
                   Field(&EnvelopeItem::Filename, "filename"), Field(&EnvelopeItem::FileID, "file_id", kOmitEmpty));

// Requester and Signer are nested User records: their member name comes from kUser, so a change
// there shows in both.
constexpr auto kSignatureRequestResponse = json::Describe(
    "SignatureRequestResponse", Field(&SignatureRequestResponse::ID, "id"),
    Field(&SignatureRequestResponse::EnvelopeItems, "envelope_items", kOmitEmpty),
    Field(&SignatureRequestResponse::Requester, "requester"), Field(&SignatureRequestResponse::Signer, "signer"));

// "fileURL" is in mixed case, unlike the snake_case names of the other tables, and goes out
// exactly as spelled here.
constexpr auto kShortenerRequest =
    json::Describe("ShortenerRequest", Field(&ShortenerRequest::Identifier, "identifier"),
                   Field(&ShortenerRequest::FileURL, "fileURL"));

constexpr auto kAcquireLockResponse = json::Describe(
    "AcquireLockResponse", Field(&AcquireLockResponse::AccessToken, "access_token"),
    Field(&AcquireLockResponse::ExpiresAt, "expires_at"), Field(&AcquireLockResponse::IssuedAt, "issued_at"));

constexpr auto kErrorRepresentation =
    json::Describe("ErrorRepresentation", Field(&ErrorRepresentation::Message, "message"));

// CollectionID and Vellumark are std::optional so that a given 0 or false stays distinct from no
// value. Hash, Name and DocumentID carry no kOmitEmpty and are written even when empty.
constexpr auto kFileSignRequest = json::Describe(
    "FileSignRequest", Field(&FileSignRequest::ID, "id"),
    Field(&FileSignRequest::CollectionID, "collection_id", kOmitEmpty), Field(&FileSignRequest::Hash, "hash"),
    Field(&FileSignRequest::Hashes, "hashes", kOmitEmpty), Field(&FileSignRequest::Name, "name"),
    Field(&FileSignRequest::URL, "url", kOmitEmpty), Field(&FileSignRequest::DocumentID, "document_id"),
    Field(&FileSignRequest::SignedAt, "signed_at"), Field(&FileSignRequest::Vellumark, "vellumark", kOmitEmpty));

// Serves the first answer of a sign request and the later status answers alike. Status has no
// default but the empty string, which PollUntilDone treats as a failure because it is neither
// "pending" nor "success".
constexpr auto kFileSignResponse = json::Describe(
    "FileSignResponse", Field(&FileSignResponse::RequestID, "request_id"), Field(&FileSignResponse::Status, "status"),
    Field(&FileSignResponse::Signatures, "signatures"), Field(&FileSignResponse::ConsentURL, "consent_url", kOmitEmpty),
    Field(&FileSignResponse::SignURL, "sign_url", kOmitEmpty), Field(&FileSignResponse::CRLs, "crls"),
    Field(&FileSignResponse::OCSPs, "ocsps"));

}  // namespace

Status FromJson(const Json& v, User& out) { return json::Read(v, out, kUser); }
Status FromJson(const Json& v, SignatureRepresentation& out) { return json::Read(v, out, kSignatureRepresentation); }
Status FromJson(const Json& v, GetSignaturesResponse& out) { return json::Read(v, out, kGetSignaturesResponse); }
Status FromJson(const Json& v, EnvelopeItem& out) { return json::Read(v, out, kEnvelopeItem); }
Status FromJson(const Json& v, SignatureRequestResponse& out) { return json::Read(v, out, kSignatureRequestResponse); }
Status FromJson(const Json& v, AcquireLockResponse& out) { return json::Read(v, out, kAcquireLockResponse); }
Status FromJson(const Json& v, ErrorRepresentation& out) { return json::Read(v, out, kErrorRepresentation); }
Status FromJson(const Json& v, FileSignResponse& out) { return json::Read(v, out, kFileSignResponse); }

// The result is a JSON value, not text, so a caller can gather several in one array before
// sending, as defaultClient::FileSignRequest does.
Json ToJson(const ShortenerRequest& v) { return json::Write(v, kShortenerRequest); }
Json ToJson(const FileSignRequest& v) { return json::Write(v, kFileSignRequest); }

}  // namespace norvanta::docapi::model
