#pragma once
// Signature validation of claims: a claim must name the document hash under verification, its
// signing proof's creator must be the key that signed it, and an attached identity claim must
// describe that key and be signed by the service's root authority.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "claims/claim/claim.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::validator {

// Returned for every identity claim that is not bound to the creator or not signed as it must
// be; compare with errors::Is.
extern const Err ErrInvalidSignature;  // "invalid signature"

// The outcome of ValidateSignatures: whether the claim is an encrypted claim (whatever the
// validation's result), and the error that makes it invalid, empty when it is valid.
struct SignatureValidation {
  bool encrypted = false;
  Err error;
};

class ClaimValidator {
 public:
  virtual ~ClaimValidator() = default;
  virtual SignatureValidation ValidateSignatures(const Context& ctx, std::string_view file_hash,
                                                 const claim::Claim& claim) const = 0;
};

class DefaultClaimValidator final : public ClaimValidator {
 public:
  // valid_schema_urls: the accepted schema identifiers (held, not consulted here);
  // root_ca_issuer_key: the checksummed address of the service's root authority key.
  DefaultClaimValidator(std::vector<std::string> valid_schema_urls, std::string root_ca_issuer_key);

  // An encrypted claim is only checked for its "@id" (its plain form is validated once
  // decrypted); any other claim is validated as a claim v1 or v2. Only reads the claim.
  SignatureValidation ValidateSignatures(const Context& ctx, std::string_view file_hash,
                                         const claim::Claim& claim) const override;

 private:
  Result<std::string> verifySignatureAndGetPubkeySignedClaim(const Context& ctx,
                                                             const claim::SignedClaim& signed_claim) const;
  Status validateIdClaim(const Context& ctx, const claim::Claim& claim, const claim::ClaimV2& view) const;

  const std::vector<std::string> valid_schema_ur_ls_;
  const std::string root_ca_issuer_key_;
};

std::shared_ptr<DefaultClaimValidator> NewDefaultClaimValidator(std::vector<std::string> valid_schema_urls,
                                                                std::string root_ca_issuer_key);

}  // namespace norvanta::claims::validator
