#pragma once
// The result of verifying a document, as the command line prints it and the Local API returns
// it: the registration state of the document's hash, its events with issuer, signature and
// blockchain entry, and the claims behind them.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "claims/claim/claim.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// No registration matches the document's hash: "no registration found with given hash".
// Compare with errors::Is; the command line ends with status 2 on it, the Local API answers 404.
extern const Err ErrNoRegistrationFound;

struct VerifiedByRepresentation {
  std::string Name;   // "name", omitted when empty
  std::string Image;  // "image", omitted when empty
};

struct IssuerRepresentation {
  std::string ID;                                      // "id", omitted when empty
  std::string Title;                                   // "title", omitted when empty
  std::string Name;                                    // "name", omitted when empty
  std::string Email;                                   // "email", omitted when empty
  bool Verified = false;                               // "verified", always
  std::optional<VerifiedByRepresentation> VerifiedBy;  // "verified_by", omitted when absent
};

struct SignatureRepresentation {
  std::string Jurisdiction;  // "jurisdiction", omitted when empty
  std::string Level;         // "level", omitted when empty
  std::string Pkcs7Data;     // "pkcs7_data", omitted when empty
};

struct BlockchainEntryRepresentation {
  std::string Type;             // "type", omitted when empty
  std::string ContractAddress;  // "contract_address", omitted when empty
  std::string TxHash;           // "tx_hash", omitted when empty
  norvanta::json::Time Date;    // "date", omitted when zero
};

// One registration event.
struct EventRepresentation {
  std::string Ref;                                               // "ref": the claim hash, omitted when empty
  bool Encrypted = false;                                        // "encrypted", always
  std::optional<IssuerRepresentation> Issuer;                    // "issuer", omitted when absent
  std::string Scope;                                             // "scope", omitted when empty
  std::string Note;                                              // "note", omitted when empty
  SignatureRepresentation Signature;                             // "signature", always (possibly {})
  norvanta::json::Time Date;                                     // "date", omitted when zero
  std::optional<BlockchainEntryRepresentation> BlockchainEntry;  // "on_blockchain", omitted when absent
};

struct FileRepresentation {
  std::string Hash;    // "hash", always
  std::string Status;  // "status", always: "registered", "registering", "revoked" or "revoking"
};

struct FileVerificationRepresentation {
  std::string IssuerName;                    // "issuer_name", omitted when empty
  std::string IssuerVerifiedBy;              // "issuer_verifiedby", omitted when empty
  std::string IssuerImg;                     // "issuer_img", omitted when empty
  std::string IssuerAddress;                 // "issuer_address", omitted when empty
  bool IssuerVerified = false;               // "issuer_verified", always
  std::string IssuerTitle;                   // "issuer_title", always
  bool Verified = false;                     // "verified", always
  bool Authentic = false;                    // "authentic", omitted when false
  bool OnBlockchain = false;                 // "on_blockchain", always
  FileRepresentation File;                   // "file", always
  bool Encrypted = false;                    // "encrypted", always
  std::vector<EventRepresentation> Events;   // "events", omitted when empty
  std::vector<claims::claim::Claim> Claims;  // "claims", each as its own document; omitted when empty
};

nlohmann::ordered_json ToJson(const VerifiedByRepresentation& v);
nlohmann::ordered_json ToJson(const IssuerRepresentation& v);
nlohmann::ordered_json ToJson(const SignatureRepresentation& v);
nlohmann::ordered_json ToJson(const BlockchainEntryRepresentation& v);
nlohmann::ordered_json ToJson(const EventRepresentation& v);
nlohmann::ordered_json ToJson(const FileRepresentation& v);
nlohmann::ordered_json ToJson(const FileVerificationRepresentation& v);

}  // namespace norvanta::operations
