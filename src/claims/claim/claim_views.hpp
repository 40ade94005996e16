#pragma once
// Typed views of claim documents. A view is read from the document with these rules: member
// names match field names without regard to letter case, an exact match preferred; members
// without a field are ignored; null leaves a field empty; a member of the wrong JSON type fails
// the conversion.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::claim {

class Claim;

using Scope = std::string;  // "register", "revoke", "retract"
using Note = std::string;
using Level = std::string;         // "standard", "PES", "AES", "QES"; carried as it stands
using Jurisdiction = std::string;  // "eIDAS", "ZertES"; carried as it stands

// One entry of "hashes".
struct Hash {
  std::string Algorithm;  // "algorithm"
  std::string Value;      // "value"
};

struct MetadataRepresentation {
  std::string Filename;           // "filename"
  std::string Category;           // "category"
  std::vector<std::string> Tags;  // "tags"
};

struct Proof {
  std::string Type;     // "type"; the signing proof is "ECDSA"
  std::string Nonce;    // "nonce"
  std::string Creator;  // "creator": EIP-55 checksummed address for "ECDSA"
  std::string Value;    // "signatureValue": 130 hex digits for "ECDSA"
};

// In JSON one proof object or an array of them.
using Proofs = std::vector<Proof>;

// A point in time, in JSON {"value": <seconds since 1970-01-01 00:00:00 UTC>}. Empty (the zero
// value) when the document had no "exp".
struct HashableTime {
  std::optional<std::chrono::sys_seconds> Time;
  bool IsZero() const { return !Time.has_value(); }
};

struct IdClaimV1 {
  std::string Context;         // "@context"
  std::string Id;              // "@id": "cert:addr:" and the described key's address
  std::string Name;            // "name"
  bool NameVerified = false;   // "name_verified"
  std::string Email;           // "email"
  bool EmailVerified = false;  // "email_verified"
  std::string VerifiedBy;      // "verifiedBy"
  Proofs Proof;                // "proof"

  // The first proof of type exactly "ECDSA", or null.
  const claim::Proof* SigningProof() const;
  // The signing proof's creator; empty without a signing proof.
  std::string Creator() const;
};

// Claim v1 and v2.
struct ClaimV2 {
  std::string Context;                             // "@context"
  std::string Id;                                  // "@id": "cert:hash:" and the document hash
  std::string Reference;                           // "ref"
  std::vector<claim::Hash> Hashes;                 // "hashes"
  claim::Scope Scope;                              // "scope"
  claim::Note Note;                                // "note"
  claim::Level Level;                              // "level"
  claim::Jurisdiction Jurisdiction;                // "jurisdiction"
  HashableTime Expiration;                         // "exp"
  Proofs Proof;                                    // "proof"
  std::vector<IdClaimV1> AttachedIdClaims;         // "idclaims"
  std::optional<MetadataRepresentation> Metadata;  // "metadata"

  const claim::Proof* SigningProof() const;
  std::string Creator() const;
};

struct EncryptedClaimV1 {
  std::string Context;         // "@context"
  std::string Id;              // "@id": "cert:hash:" and the document hash
  std::string EncryptedClaim;  // "claim": padded standard Base64 of the ECIES ciphertext
  std::string Algorithm;       // "algorithm": "ECIES"
};

// The typed view of a claim v1 or v2. "exp" must be an object with exactly one member "value"
// (else "expecting only one value in JSON"), an integer in the signed 64-bit range.
Result<ClaimV2> NewClaimV2FromClaim(const Context& ctx, const Claim& claim);

// The typed view of an encrypted claim; "@id" must be text ("missing valid id field"). The
// view's Algorithm, Context and Id are set to "ECIES", the encrypted claim v1 identifier and the
// "@id" text whatever the document holds.
Result<EncryptedClaimV1> NewEncryptedClaimV1FromClaim(const Context& ctx, const Claim& claim);

// Reads one proof object by the view rules.
Result<Proof> ReadProof(const nlohmann::json& object);

}  // namespace norvanta::claims::claim
