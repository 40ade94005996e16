#pragma once
// A claim document: the signed JSON record with which the service registers, revokes or
// retracts a document hash. A Claim is a handle: copies share one document, and Hash() changes
// that document for every holder. Numbers are held as double-precision values.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "claims/claim/claim_views.hpp"
#include "platform/context/context.hpp"
#include "platform/crypto/keccak.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::claim {

// A document whose proofs can be checked: claims and attached identity claims.
class SignedClaim {
 public:
  virtual ~SignedClaim() = default;
  // The text member "id" (not "@id"); empty when absent or not text. For log labels only.
  virtual std::string GetId() const = 0;
  // The proof that a signature check uses; empty Proof when the document has none, absent when
  // the chosen proof object has a member of the wrong JSON type.
  virtual std::optional<Proof> GetProof() const = 0;
  // Keccak-256 of the canonical form without signature values, attached identity claims and
  // metadata: what proofs are signed over. The document is not changed.
  virtual Result<crypto::Digest256> HashUnsigned(const Context& ctx) const = 0;
};

// Nesting depth beyond which Parse refuses a document.
inline constexpr int kMaxClaimDepth = 1000;

class Claim final : public SignedClaim {
 public:
  // A new, empty document.
  Claim();
  // Takes a JSON object as a new document; integer numbers are turned into doubles. Fails for
  // other values (the literal null included) and for documents nested deeper than
  // kMaxClaimDepth.
  static Result<Claim> FromJSON(nlohmann::json document);
  // Reads JSON text that holds one object, as FromJSON; text that is not JSON gives the
  // reader's error.
  static Result<Claim> Parse(std::string_view text);

  // The shared document.
  nlohmann::json& Document() const { return *doc_; }
  // True when both handles hold the same document.
  bool SameDocument(const Claim& other) const { return doc_ == other.doc_; }

  // True when "@context" is the encrypted claim v1 identifier.
  bool IsEncrypted(const Context& ctx) const;
  // The claim hash, "0x" and 64 lower-case hex digits of Keccak-256 over the canonical form.
  // Changes the document first: a claim v1 or v2 loses "metadata" and gains "exp" {"value": 0}
  // when it has none; an encrypted claim gains "algorithm" "ECIES" and "claim" "" when absent.
  Result<std::string> Hash(const Context& ctx);
  Result<crypto::Digest256> HashUnsigned(const Context& ctx) const override;
  std::string GetId() const override;
  std::optional<Proof> GetProof() const override;
  // The attached identity claims, as claims that share this document's objects.
  Result<std::vector<Claim>> GetIDClaims() const;

 private:
  explicit Claim(std::shared_ptr<nlohmann::json> doc) : doc_(std::move(doc)) {}
  std::shared_ptr<nlohmann::json> doc_;
};

// Succeeds when the claim's hash is `hash` (hex digits in either case), else fails with "claim
// <hash> does not have its hash": a claim fetched by its hash that does not have it is not the
// claim asked for, and is neither used nor shown. Hashes the claim as Hash does, changing it.
Status CheckHash(const Context& ctx, Claim& claim, std::string_view hash);

// "cert:addr:" followed by the address in lower case.
std::string AddressToCertId(std::string_view address);

}  // namespace norvanta::claims::claim
