#pragma once
// The service's verification record of a file hash, as its file-verification endpoint answers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "claims/claim/claim.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/timestamp.hpp"
#include "platform/result/result.hpp"

namespace norvanta::memory {
class ByteAllowance;
}  // namespace norvanta::memory

namespace norvanta::claims::timestamp::api {

struct File {
  std::string Hash;    // "hash"
  std::string TxHash;  // "tx_hash"
};

struct VerifiedBy {
  std::string Name;   // "name"
  std::string Image;  // "image"
};

struct Issuer {
  std::string ID;                             // "id": matched with claim creators
  std::string Title;                          // "title"
  std::string Name;                           // "name"
  bool NameVerified = false;                  // "name_verified"
  std::string Email;                          // "email"
  bool EmailVerified = false;                 // "email_verified"
  bool Verified = false;                      // "verified"
  std::optional<api::VerifiedBy> VerifiedBy;  // "verified_by"
};

struct BlockchainEntry {
  std::string Type;               // "type": blockchain type, e.g. "ethereum"
  std::string ContractAddress;    // "contract_address"
  std::string TxHash;             // "tx_hash"
  std::optional<TimePoint> Date;  // "date": set once the transaction is dated
};

struct SignatureType {
  std::string Jurisdiction;  // "jurisdiction"
  std::string Level;         // "level"
};

struct Event {
  std::string Ref;                                      // "ref": claim hash; empty for a legacy event
  bool Encrypted = false;                               // "encrypted"
  std::optional<api::Issuer> Issuer;                    // "issuer"
  std::string Scope;                                    // "scope"
  TimePoint Date = kZeroTime;                           // "date"
  std::optional<api::BlockchainEntry> BlockchainEntry;  // "on_blockchain"
  std::optional<SignatureType> Signature;               // "signature"
};

struct FileVerification {
  bool Verified = false;             // "verified"
  bool Authentic = false;            // "authentic"
  bool OnBlockchain = false;         // "on_blockchain"
  std::string IssuerName;            // "issuer_name"
  std::string IssuerVerifiedBy;      // "issuer_verifiedby"
  std::string IssuerImg;             // "issuer_img"
  std::string IssuerAddress;         // "issuer_address"
  bool IssuerVerified = false;       // "issuer_verified"
  std::string IssuerTitle;           // "issuer_title"
  std::string UserName;              // "user_name"
  bool Revoked = false;              // "revoked"
  std::string Contract;              // "contract"
  bool Encrypted = false;            // "encrypted"
  api::File File;                    // "file"
  std::vector<Event> Events;         // "events"
  std::vector<claim::Claim> Claims;  // "claims"
};

// Reads the first JSON value of a body into a record: keys matched without regard to case,
// unknown keys skipped unread, a key of the wrong JSON type fails. What decoding holds counts
// against `room` when given.
Result<FileVerification> DecodeFileVerification(std::string_view body, memory::ByteAllowance* room = nullptr);

// The identity an issuer object describes.
identity::Identity IdentityFromIssuer(const Issuer& issuer);

}  // namespace norvanta::claims::timestamp::api
