#pragma once
// Records of the file operations: the service's record of a registered document, registration
// and its status, file records of prepared forms, XAdES sealing, and fetched documents.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/list.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::api {

using FileStatus = std::string;
using FilePriority = std::string;
using FormStatus = std::string;

// One further hash of a document. All members always written.
struct AdditionalFileHash {
  std::string Source;     // "source"
  std::string Algorithm;  // "algorithm"
  std::string Value;      // "value"
};

// The service's record of one registered document.
struct File {
  std::optional<std::int64_t> CollectionId;   // "collection_id", omitted when absent
  std::optional<std::string> CollectionName;  // "collection_name", omitted when absent
  std::string Hash;                           // "hash"
  json::List<AdditionalFileHash> Hashes;      // "hashes", omitted when empty
  std::optional<FileStatus> Status;           // "status", omitted when absent
  std::string PublicClaimEncKey;              // "claim_key", omitted when empty
  std::string Name;                           // "name"
  std::optional<FilePriority> Priority;       // "priority", omitted when absent
  std::optional<std::string> TxHash;          // "txHash", null when absent
  json::Time CreatedAt;                       // "created_at", omitted when absent
  json::Time RegisteredAt;                    // "registered_at", omitted when absent
  std::optional<std::string> TxHashRevoke;    // "txHashRevoke", omitted when absent
  json::Time RevokedAt;                       // "revoked_at", omitted when absent
  std::optional<std::string> Contract;        // "contract", omitted when absent
  std::optional<bool> Vellumark;              // "vellumark", omitted when absent
  std::string DocumentID;                     // "document_id", omitted when empty
};

// A registration: the file record goes as the body, the rest as query values.
struct RegisterRequest {
  api::File File;
  std::string Scope;
  std::string SignatureType;
  std::string Note;
  std::string LegalWeight;
  std::string Jurisdiction;
  bool DigitalArchive = false;  // sent as "vellumark"
  bool Retrospective = false;
};

struct RegisterResponse {
  std::string RequestID;  // "request_id"; empty when the service answered with no body
};

struct SolicitationResponseSignature {
  std::string FileHash;        // "file_hash"
  std::string SignatureValue;  // "signature_value"
};

// The state of a registration request ("success", "pending", ...).
struct SolicitationResponse {
  std::string Status;                                    // "status"
  json::List<SolicitationResponseSignature> Signatures;  // "signatures"
};

// A hash with its algorithm ("SHA-512", "SHA-256"). Both members always written.
struct Hash {
  std::string Algorithm;  // "algorithm"
  std::string Value;      // "value"
};

// The file record of a document prepared as a form. Every member always written.
struct CreateFileParams {
  json::List<api::Hash> Hashes;  // "hashes"
  std::string Name;              // "name"
  std::string ClaimKey;          // "claim_key"
  bool Vellumark = false;        // "vellumark"
  api::FormStatus FormStatus;    // "form_status"
  std::string Id;                // "id"
};

// One document to seal with XAdES. Every member always written.
struct SignXAdESFile {
  std::string FileID;            // "file_id"
  std::string Name;              // "name"
  std::string Hash;              // "hash", hex
  json::List<api::Hash> Hashes;  // "hashes"
};

struct SignXAdESResult {
  std::string FileID;          // "file_id"
  std::string FileHash;        // "file_hash"
  std::string SignatureValue;  // "signature_value"
};

struct SignXAdESResponse {
  std::string RequestID;                   // "request_id"
  std::string Status;                      // "status"
  json::List<SignXAdESResult> Signatures;  // "signatures"
};

// A document fetched from the storage: its bytes and the service's own answer headers
// ("Nvta-Version: 7" gives "version" → "7").
struct FetchedDocument {
  std::string Bytes;
  std::map<std::string, std::string> Headers;
};

Status FromJson(const nlohmann::ordered_json& v, AdditionalFileHash& out);
Status FromJson(const nlohmann::ordered_json& v, File& out);
Status FromJson(const nlohmann::ordered_json& v, RegisterResponse& out);
Status FromJson(const nlohmann::ordered_json& v, SolicitationResponseSignature& out);
Status FromJson(const nlohmann::ordered_json& v, SolicitationResponse& out);
Status FromJson(const nlohmann::ordered_json& v, Hash& out);
Status FromJson(const nlohmann::ordered_json& v, SignXAdESResult& out);
Status FromJson(const nlohmann::ordered_json& v, SignXAdESResponse& out);

nlohmann::ordered_json ToJson(const AdditionalFileHash& v);
nlohmann::ordered_json ToJson(const File& v);
nlohmann::ordered_json ToJson(const RegisterResponse& v);
nlohmann::ordered_json ToJson(const SolicitationResponseSignature& v);
nlohmann::ordered_json ToJson(const SolicitationResponse& v);
nlohmann::ordered_json ToJson(const Hash& v);
nlohmann::ordered_json ToJson(const CreateFileParams& v);
nlohmann::ordered_json ToJson(const SignXAdESFile& v);
nlohmann::ordered_json ToJson(const SignXAdESResult& v);
nlohmann::ordered_json ToJson(const SignXAdESResponse& v);

}  // namespace norvanta::api
