/*
 * Ties the file records to their JSON form through constant tables, each pairing struct members
 * with JSON names. A FromJson or ToJson overload hands its record and that table to json::Read or
 * json::Write, so where both directions exist they share one table and cannot drift apart. A
 * member added to a struct is neither read nor written until its table names it. The compiler
 * checks the member pointers but not the quoted names, so a misspelled name still builds.
 */
#include "platform/api/file_records.hpp"

#include "platform/json/record.hpp"

namespace norvanta::api {

namespace {

using json::Field;
using json::Json;
using json::kOmitEmpty;

// Entry type of the "hashes" list of File. It carries a source besides the algorithm and value, so
// kHash cannot stand in for it.
constexpr auto kAdditionalFileHash =
    json::Describe("AdditionalFileHash", Field(&AdditionalFileHash::Source, "source"),
                   Field(&AdditionalFileHash::Algorithm, "algorithm"), Field(&AdditionalFileHash::Value, "value"));

// This table shapes the body that Register and Revoke send as well as the record that
// defaultClient::File reads. Adding or dropping kOmitEmpty therefore changes what the service
// receives: "txHash" has no such mark and is written even when absent, while "txHashRevoke" then
// disappears. The names mix two spellings, "txHash" beside "created_at", and must stay as they
// are.
constexpr auto kFile = json::Describe(
    "File", Field(&File::CollectionId, "collection_id", kOmitEmpty),
    Field(&File::CollectionName, "collection_name", kOmitEmpty), Field(&File::Hash, "hash"),
    Field(&File::Hashes, "hashes", kOmitEmpty), Field(&File::Status, "status", kOmitEmpty),
    Field(&File::PublicClaimEncKey, "claim_key", kOmitEmpty), Field(&File::Name, "name"),
    Field(&File::Priority, "priority", kOmitEmpty), Field(&File::TxHash, "txHash"),
    Field(&File::CreatedAt, "created_at", kOmitEmpty), Field(&File::RegisteredAt, "registered_at", kOmitEmpty),
    Field(&File::TxHashRevoke, "txHashRevoke", kOmitEmpty), Field(&File::RevokedAt, "revoked_at", kOmitEmpty),
    Field(&File::Contract, "contract", kOmitEmpty), Field(&File::Vellumark, "vellumark", kOmitEmpty),
    Field(&File::DocumentID, "document_id", kOmitEmpty));

// Register returns an empty record for an answer without a body before this table comes into play.
constexpr auto kRegisterResponse =
    json::Describe("RegisterResponse", Field(&RegisterResponse::RequestID, "request_id"));

constexpr auto kSolicitationResponseSignature =
    json::Describe("SolicitationResponseSignature", Field(&SolicitationResponseSignature::FileHash, "file_hash"),
                   Field(&SolicitationResponseSignature::SignatureValue, "signature_value"));

// Status is a plain string with no list of known words in the table, so telling a finished request
// from a pending one is left to the caller.
constexpr auto kSolicitationResponse =
    json::Describe("SolicitationResponse", Field(&SolicitationResponse::Status, "status"),
                   Field(&SolicitationResponse::Signatures, "signatures"));

// Entry type of the hash lists in CreateFileParams and SignXAdESFile.
constexpr auto kHash = json::Describe("Hash", Field(&Hash::Algorithm, "algorithm"), Field(&Hash::Value, "value"));

// No field is marked kOmitEmpty, so a false "vellumark" or an empty "id" still goes out, unlike
// the optional "vellumark" of File.
constexpr auto kCreateFileParams = json::Describe(
    "CreateFileParams", Field(&CreateFileParams::Hashes, "hashes"), Field(&CreateFileParams::Name, "name"),
    Field(&CreateFileParams::ClaimKey, "claim_key"), Field(&CreateFileParams::Vellumark, "vellumark"),
    Field(&CreateFileParams::FormStatus, "form_status"), Field(&CreateFileParams::Id, "id"));

// "file_id" stands both here and in SignXAdESResult, which lets a caller match a signature to its
// document.
constexpr auto kSignXAdESFile =
    json::Describe("SignXAdESFile", Field(&SignXAdESFile::FileID, "file_id"), Field(&SignXAdESFile::Name, "name"),
                   Field(&SignXAdESFile::Hash, "hash"), Field(&SignXAdESFile::Hashes, "hashes"));

constexpr auto kSignXAdESResult = json::Describe("SignXAdESResult", Field(&SignXAdESResult::FileID, "file_id"),
                                                 Field(&SignXAdESResult::FileHash, "file_hash"),
                                                 Field(&SignXAdESResult::SignatureValue, "signature_value"));

constexpr auto kSignXAdESResponse =
    json::Describe("SignXAdESResponse", Field(&SignXAdESResponse::RequestID, "request_id"),
                   Field(&SignXAdESResponse::Status, "status"), Field(&SignXAdESResponse::Signatures, "signatures"));

}  // namespace

Status FromJson(const Json& v, AdditionalFileHash& out) { return json::Read(v, out, kAdditionalFileHash); }
// defaultClient::File calls this overload directly, after it has handled a null answer itself.
Status FromJson(const Json& v, File& out) { return json::Read(v, out, kFile); }
Status FromJson(const Json& v, RegisterResponse& out) { return json::Read(v, out, kRegisterResponse); }
Status FromJson(const Json& v, SolicitationResponseSignature& out) {
  return json::Read(v, out, kSolicitationResponseSignature);
}
Status FromJson(const Json& v, SolicitationResponse& out) { return json::Read(v, out, kSolicitationResponse); }
Status FromJson(const Json& v, Hash& out) { return json::Read(v, out, kHash); }
Status FromJson(const Json& v, SignXAdESResult& out) { return json::Read(v, out, kSignXAdESResult); }
Status FromJson(const Json& v, SignXAdESResponse& out) { return json::Read(v, out, kSignXAdESResponse); }

Json ToJson(const AdditionalFileHash& v) { return json::Write(v, kAdditionalFileHash); }
Json ToJson(const File& v) { return json::Write(v, kFile); }
Json ToJson(const RegisterResponse& v) { return json::Write(v, kRegisterResponse); }
Json ToJson(const SolicitationResponseSignature& v) { return json::Write(v, kSolicitationResponseSignature); }
Json ToJson(const SolicitationResponse& v) { return json::Write(v, kSolicitationResponse); }
Json ToJson(const Hash& v) { return json::Write(v, kHash); }
// CreateFileParams and SignXAdESFile are only ever sent, so they have a ToJson and no FromJson.
Json ToJson(const CreateFileParams& v) { return json::Write(v, kCreateFileParams); }
Json ToJson(const SignXAdESFile& v) { return json::Write(v, kSignXAdESFile); }
Json ToJson(const SignXAdESResult& v) { return json::Write(v, kSignXAdESResult); }
Json ToJson(const SignXAdESResponse& v) { return json::Write(v, kSignXAdESResponse); }

}  // namespace norvanta::api
