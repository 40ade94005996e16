#pragma once
// The records that the document-side API sends and reads: the document library's model
// records of files' signatures, signature requests, short links, write locks and sign requests.
// Decoding ignores unknown members and matches member names without regard to case; members
// marked "omitted when empty" are left out of written JSON when empty.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/file_records.hpp"
#include "platform/json/list.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::docapi::model {

using Json = nlohmann::ordered_json;
using TimePoint = json::Time::TimePoint;

// Text types of the document model, passed through unchanged.
using LegalWeight = std::string;
using Jurisdiction = std::string;

struct User {
  std::string UID;  // "uid", omitted when empty
};

// A signature already made for a file.
struct SignatureRepresentation {
  std::string ID;                 // "id"
  json::Time SignedAt;            // "signed_at", RFC 3339
  std::string SignerUID;          // "signer_uid"
  std::string FileHash;           // "file_hash"
  std::string FileID;             // "file_id"
  std::string SignatureValue;     // "signature_value"
  json::List<std::string> CRLs;   // "crls"
  json::List<std::string> OCSPs;  // "ocsps"
};

struct GetSignaturesResponse {
  json::List<SignatureRepresentation> Signatures;  // "signatures"
};

// One document of a signature request.
struct EnvelopeItem {
  std::string DigitalArchiveLink;  // "link", omitted when empty
  std::string Filename;            // "filename"
  std::string FileID;              // "file_id", omitted when empty
};

struct SignatureRequestResponse {
  std::string ID;                          // "id"
  json::List<EnvelopeItem> EnvelopeItems;  // "envelope_items", omitted when empty
  User Requester;                          // "requester"
  User Signer;                             // "signer"
};

struct ShortenerRequest {
  std::string Identifier;  // "identifier"
  std::string FileURL;     // "fileURL"
};

// A write lock on an archived document; the access token is the bearer of the upload.
struct AcquireLockResponse {
  std::string AccessToken;     // "access_token"
  std::int64_t ExpiresAt = 0;  // "expires_at"
  std::int64_t IssuedAt = 0;   // "issued_at"
};

// The service's JSON error body.
struct ErrorRepresentation {
  std::string Message;  // "message"
};

// A further hash of a document ("source", "algorithm", "value"; always written).
using AdditionalFileHash = api::AdditionalFileHash;

// "file_hash": the hash that was signed; "signature_value": Base64, empty while not yet made.
using SolicitationResponseSignature = api::SolicitationResponseSignature;

// Where the identification step sends the signer after success or failure.
struct FidentityRedirectURLs {
  std::string SuccessRedirect;  // "success_redirect", omitted when empty
  std::string FailureRedirect;  // "failure_redirect", omitted when empty
};

// One document of a sign request.
struct FileSignRequest {
  std::string ID;                            // "id": the file identifier
  std::optional<std::int64_t> CollectionID;  // "collection_id", omitted when absent
  std::string Hash;                          // "hash"
  json::List<AdditionalFileHash> Hashes;     // "hashes", omitted when empty
  std::string Name;                          // "name"
  std::string URL;                           // "url", omitted when empty
  std::string DocumentID;                    // "document_id"
  json::Time SignedAt;                       // "signed_at", RFC 3339
  std::optional<bool> Vellumark;             // "vellumark", omitted when absent
};

// The answer to a sign request and to each status request.
struct FileSignResponse {
  std::string RequestID;                                 // "request_id"
  std::string Status;                                    // "status": "success", "pending", else failed
  json::List<SolicitationResponseSignature> Signatures;  // "signatures"
  std::string ConsentURL;                                // "consent_url", omitted when empty
  std::string SignURL;                                   // "sign_url", omitted when empty
  json::List<std::string> CRLs;                          // "crls"
  json::List<std::string> OCSPs;                         // "ocsps"
};

Status FromJson(const Json& v, User& out);
Status FromJson(const Json& v, SignatureRepresentation& out);
Status FromJson(const Json& v, GetSignaturesResponse& out);
Status FromJson(const Json& v, EnvelopeItem& out);
Status FromJson(const Json& v, SignatureRequestResponse& out);
Status FromJson(const Json& v, AcquireLockResponse& out);
Status FromJson(const Json& v, ErrorRepresentation& out);
Status FromJson(const Json& v, FileSignResponse& out);

Json ToJson(const ShortenerRequest& v);
Json ToJson(const FileSignRequest& v);

}  // namespace norvanta::docapi::model
