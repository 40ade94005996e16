/*
 * Writes the result of a file verification, with its issuer, events and claims, as JSON. Each
 * record has a constant table that pairs its members with their keys and marks those left out when
 * empty, and each ToJson overload passes a record with its table to json::Write. Claims need
 * codecs of their own, because a claim is written as the document it holds. The key texts are the
 * contract with readers of the output, so renaming a member is harmless but changing a key is not.
 */
#include "operations/records/file_verification_representation.hpp"

#include "platform/json/record.hpp"

namespace norvanta::operations {

const Err ErrNoRegistrationFound = Err::New("no registration found with given hash");

namespace {

using json::Field;
using json::kOmitEmpty;

// A claim written as the document it is.
struct ClaimDocumentCodec {
  // Only writing is provided, as these records are output.
  static json::Json Write(const claims::claim::Claim& claim) { return json::Json(claim.Document()); }
};

// The claims in order; left out when there are none.
struct ClaimListCodec {
  // Keeps the order of the vector. An empty one would give [], but the claims field is marked
  // kOmitEmpty, so its key is dropped instead.
  static json::Json Write(const std::vector<claims::claim::Claim>& claims) {
    json::Json list = json::Json::array();
    for (const auto& claim : claims) list.push_back(ClaimDocumentCodec::Write(claim));
    return list;
  }
  // The test behind kOmitEmpty for this codec.
  static bool Empty(const std::vector<claims::claim::Claim>& claims) { return claims.empty(); }
};

constexpr auto kVerifiedBy =
    json::Describe("VerifiedByRepresentation", Field(&VerifiedByRepresentation::Name, "name", kOmitEmpty),
                   Field(&VerifiedByRepresentation::Image, "image", kOmitEmpty));

// "verified" is not marked kOmitEmpty, so false is written out and a reader can tell an unverified
// issuer from a missing value.
constexpr auto kIssuer = json::Describe(
    "IssuerRepresentation", Field(&IssuerRepresentation::ID, "id", kOmitEmpty),
    Field(&IssuerRepresentation::Title, "title", kOmitEmpty), Field(&IssuerRepresentation::Name, "name", kOmitEmpty),
    Field(&IssuerRepresentation::Email, "email", kOmitEmpty), Field(&IssuerRepresentation::Verified, "verified"),
    Field(&IssuerRepresentation::VerifiedBy, "verified_by", kOmitEmpty));

// Every field may be dropped, so a signature without values is written with no keys.
constexpr auto kSignature =
    json::Describe("SignatureRepresentation", Field(&SignatureRepresentation::Jurisdiction, "jurisdiction", kOmitEmpty),
                   Field(&SignatureRepresentation::Level, "level", kOmitEmpty),
                   Field(&SignatureRepresentation::Pkcs7Data, "pkcs7_data", kOmitEmpty));

constexpr auto kBlockchainEntry =
    json::Describe("BlockchainEntryRepresentation", Field(&BlockchainEntryRepresentation::Type, "type", kOmitEmpty),
                   Field(&BlockchainEntryRepresentation::ContractAddress, "contract_address", kOmitEmpty),
                   Field(&BlockchainEntryRepresentation::TxHash, "tx_hash", kOmitEmpty),
                   Field(&BlockchainEntryRepresentation::Date, "date", kOmitEmpty));

// "encrypted" and "signature" are written for every event, even when they hold nothing, while the
// other keys appear only when filled. The member BlockchainEntry goes out as "on_blockchain".
constexpr auto kEvent = json::Describe(
    "EventRepresentation", Field(&EventRepresentation::Ref, "ref", kOmitEmpty),
    Field(&EventRepresentation::Encrypted, "encrypted"), Field(&EventRepresentation::Issuer, "issuer", kOmitEmpty),
    Field(&EventRepresentation::Scope, "scope", kOmitEmpty), Field(&EventRepresentation::Note, "note", kOmitEmpty),
    Field(&EventRepresentation::Signature, "signature"), Field(&EventRepresentation::Date, "date", kOmitEmpty),
    Field(&EventRepresentation::BlockchainEntry, "on_blockchain", kOmitEmpty));

// Both keys are always there, so an empty hash or status shows as such.
constexpr auto kFile = json::Describe("FileRepresentation", Field(&FileRepresentation::Hash, "hash"),
                                      Field(&FileRepresentation::Status, "status"));

// "issuer_title" is written even when empty, unlike "issuer_name" and the other issuer texts.
// "issuer_verifiedby" is spelled without a second underscore, unlike "verified_by" in an issuer
// record, so the two must not be unified. Claims name their codec explicitly; the other rows use
// the default for their type.
constexpr auto kFileVerification = json::Describe(
    "FileVerificationRepresentation", Field(&FileVerificationRepresentation::IssuerName, "issuer_name", kOmitEmpty),
    Field(&FileVerificationRepresentation::IssuerVerifiedBy, "issuer_verifiedby", kOmitEmpty),
    Field(&FileVerificationRepresentation::IssuerImg, "issuer_img", kOmitEmpty),
    Field(&FileVerificationRepresentation::IssuerAddress, "issuer_address", kOmitEmpty),
    Field(&FileVerificationRepresentation::IssuerVerified, "issuer_verified"),
    Field(&FileVerificationRepresentation::IssuerTitle, "issuer_title"),
    Field(&FileVerificationRepresentation::Verified, "verified"),
    Field(&FileVerificationRepresentation::Authentic, "authentic", kOmitEmpty),
    Field(&FileVerificationRepresentation::OnBlockchain, "on_blockchain"),
    Field(&FileVerificationRepresentation::File, "file"),
    Field(&FileVerificationRepresentation::Encrypted, "encrypted"),
    Field(&FileVerificationRepresentation::Events, "events", kOmitEmpty),
    Field<ClaimListCodec>(&FileVerificationRepresentation::Claims, "claims", kOmitEmpty));

}  // namespace

// The argument's type picks the overload, so a new record needs a table and a line here.
json::Json ToJson(const VerifiedByRepresentation& v) { return json::Write(v, kVerifiedBy); }
json::Json ToJson(const IssuerRepresentation& v) { return json::Write(v, kIssuer); }
json::Json ToJson(const SignatureRepresentation& v) { return json::Write(v, kSignature); }
json::Json ToJson(const BlockchainEntryRepresentation& v) { return json::Write(v, kBlockchainEntry); }
json::Json ToJson(const EventRepresentation& v) { return json::Write(v, kEvent); }
json::Json ToJson(const FileRepresentation& v) { return json::Write(v, kFile); }
// The outermost record, which holds the file, the events and the claims.
json::Json ToJson(const FileVerificationRepresentation& v) { return json::Write(v, kFileVerification); }

}  // namespace norvanta::operations
