/*
 * Decides whether a claim belongs to a file hash and, for a plain claim, whether its creator
 * signed it. ValidateSignatures branches on encryption first, then checks the ID, the signer and
 * an attached identity claim, and stops at the first failure. validateIdClaim reuses the same
 * signature helper and ties the identity claim's signer to the configured root key. The outcome
 * pairs an encrypted flag with an error that is empty on success.
 */
#include "claims/validator/claim_validator.hpp"

#include <utility>

#include "claims/claim/text_case.hpp"
#include "claims/validator/address.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::claims::validator {

const Err ErrInvalidSignature = Err::New("invalid signature");

DefaultClaimValidator::DefaultClaimValidator(std::vector<std::string> valid_schema_urls, std::string root_ca_issuer_key)
    : valid_schema_ur_ls_(std::move(valid_schema_urls)), root_ca_issuer_key_(std::move(root_ca_issuer_key)) {}

std::shared_ptr<DefaultClaimValidator> NewDefaultClaimValidator(std::vector<std::string> valid_schema_urls,
                                                                std::string root_ca_issuer_key) {
  return std::make_shared<DefaultClaimValidator>(std::move(valid_schema_urls), std::move(root_ca_issuer_key));
}

SignatureValidation DefaultClaimValidator::ValidateSignatures(const Context& ctx, std::string_view file_hash,
                                                              const claim::Claim& claim) const {
  const std::string hash(file_hash);
  // The records of the validation itself carry the file hash.
  const logs::Logger log = logs::Default().With({logs::String("file_hash", hash)});
  log.Info(ctx, "Attempt to validate claim for file hash");
  // For the file hash "ab12" the claim must carry the ID "cert:hash:ab12"; letter case is ignored
  // in both branches below.
  const std::string expected_id = "cert:hash:" + hash;

  // This branch compares the ID and does not look at a signature, so {true, Err()} means no more
  // than that the ID matches the file.
  if (claim.IsEncrypted(ctx)) {
    auto view = claim::NewEncryptedClaimV1FromClaim(ctx, claim);
    if (!view) {
      log.Warn(ctx, "Transform to EncryptedClaimV1", {{"error", view.error().Text()}});
      return {true, view.error()};
    }
    if (claim::EqualFold(view->Id, expected_id)) {
      log.Info(ctx, "Encrypted claim's ID matches expected file hash");
      return {true, Err()};
    }
    log.Warn(ctx, "Claim's ID does not match with file_hash", {{"claim_id", view->Id}});
    return {true, Err::New("claim ID doesn't match file hash")};
  }

  auto view = claim::NewClaimV2FromClaim(ctx, claim);
  if (!view) {
    log.Warn(ctx, "Transform to ClaimV2", {{"error", view.error().Text()}});
    return {false, view.error()};
  }
  if (!claim::EqualFold(view->Id, expected_id)) {
    log.Warn(ctx, "Claim's ID does not match with file hash", {{"claim_id", view->Id}});
    return {false, Err::New("claim ID doesn't match file hash")};
  }
  // The typed view supplies the fields to compare, but the signature is checked on the claim
  // itself.
  auto signer = verifySignatureAndGetPubkeySignedClaim(ctx, claim);
  if (!signer) {
    log.Warn(ctx, "Signature of claim can't be verified", {{"error", signer.error().Text()}});
    return {false, signer.error()};
  }
  log.Info(ctx, "Checking creator & issuer address");
  const std::string creator = view->Creator();
  // The comparison is case-sensitive and the recovered address has EIP-55 casing, so the creator
  // has to be in that casing too.
  if (*signer != creator) {
    log.Warn(ctx, "Proof's creator doesn't match issuer address",
             {{"proof_creator", creator}, {"issuer_address", *signer}});
    return {false, Err::New("proof's created doesn't match issuer address")};
  }
  // The root key matters only when an identity claim is attached; without one, a claim signed by
  // its own creator is accepted.
  if (!view->AttachedIdClaims.empty()) {
    Status id_claim = validateIdClaim(ctx, claim, *view);
    if (!id_claim) {
      log.Warn(ctx, "Claim contains invalid id claim attached", {{"error", id_claim.error().Text()}});
      return {false, id_claim.error()};
    }
  }
  log.Info(ctx, "Successfully validated claim; signer address matches claim's creator");
  return {false, Err()};
}

// Returns the address recovered from the proof and does not judge it. Both callers must compare it
// with the creator they expect. It serves claims and identity claims alike, as it needs no more
// than the SignedClaim interface.
Result<std::string> DefaultClaimValidator::verifySignatureAndGetPubkeySignedClaim(
    const Context& ctx, const claim::SignedClaim& signed_claim) const {
  const std::string claim_id = signed_claim.GetId();
  logs::Debug(ctx, "Attempt to verify signature and get public key for claim", {{"claim_id", claim_id}});
  std::optional<claim::Proof> proof = signed_claim.GetProof();
  if (!proof) {
    logs::Error(ctx, "Proof for claim is nil", {{"claim_id", claim_id}});
    return Fail("proof is nil");
  }
  logs::Debug(ctx, "Found signature value", {{"signature", proof->Value}});

  auto digest = signed_claim.HashUnsigned(ctx);
  if (!digest) {
    logs::Error(ctx, "Hash claim", {{"error", digest.error().Text()}});
    return Fail(digest.error());
  }
  logs::Debug(ctx, "Unsigned claim hash", {{"hash", encoding::HexEncode(*digest)}});

  // The proof value is hex text; RecoverAddress then refuses anything that does not decode to
  // exactly 65 bytes.
  auto signature = encoding::HexDecode(proof->Value);
  if (!signature) {
    logs::Error(ctx, "Decode claim", {{"error", signature.error().Text()}});
    return Fail(signature.error());
  }
  auto address = RecoverAddress(ctx, *digest, *signature);
  if (!address) return Fail(address.error());
  logs::Debug(ctx, "Successfully verified signature and got public key for claim",
              {{"claim_id", claim_id}, {"address", *address}});
  return address;
}

// Expects at least one attached identity claim, because front() on an empty vector is undefined;
// ValidateSignatures checks this before calling.
Status DefaultClaimValidator::validateIdClaim(const Context& ctx, const claim::Claim& claim,
                                              const claim::ClaimV2& view) const {
  if (view.AttachedIdClaims.size() > 1) {
    logs::Error(ctx, "Unable to validate idclaim, only single id claim is supported:",
                {{"idclaims_count", view.AttachedIdClaims.size()}});
    return Fail("too many id claims");
  }
  const claim::IdClaimV1& id_claim = view.AttachedIdClaims.front();
  const std::string creator_cert_id = claim::AddressToCertId(view.Creator());
  // Ties the identity to this claim's creator; otherwise an identity claim about another address
  // would pass. Only the identity claim's ID is lowered, so the match relies on AddressToCertId
  // returning lower case.
  if (claim::ToLower(id_claim.Id) != creator_cert_id) {
    logs::Warn(ctx, "id of idclaim and Claim creator do not match",
               {{"idclaim_id", id_claim.Id}, {"creator", creator_cert_id}});
    return Fail(ErrInvalidSignature);
  }
  auto documents = claim.GetIDClaims();
  if (!documents) {
    logs::Warn(ctx, "Failed to get raw idclaim", {{"error", documents.error().Text()}});
    return Fail(documents.error());
  }
  if (documents->empty()) {
    // The typed view found an identity claim under a differently cased member name.
    logs::Warn(ctx, "Failed to get raw idclaim", {{"error", "unable to get idClaimsList"}});
    return Fail("unable to get idClaimsList");
  }
  // The signature is checked on the raw document, while the ID and creator compared here come from
  // the typed view.
  auto signer = verifySignatureAndGetPubkeySignedClaim(ctx, documents->front());
  if (!signer) {
    logs::Warn(ctx, "Failed to validate idclaim signature", {{"error", signer.error().Text()}});
    return Fail(signer.error());
  }
  const std::string id_claim_creator = id_claim.Creator();
  // First the identity claim must be signed by the creator it names. The next check requires that
  // signer to be the root key, so an identity claim that is merely consistent with itself is not
  // enough.
  if (*signer != id_claim_creator) {
    logs::Warn(ctx, "Signature of idclaim is invalid",
               {{"isser_address", *signer}, {"idclaim_id", id_claim.Id}, {"idclaim_creator", id_claim_creator}});
    return Fail(ErrInvalidSignature);
  }
  // Also an exact comparison, so the configured key has to be written in the checksummed form that
  // RecoverAddress returns.
  if (*signer != root_ca_issuer_key_) {
    logs::Warn(ctx, "Signature of idclaim does not match CA IssuerKey",
               {{"root_ca_issuer_key", root_ca_issuer_key_}, {"issuer_address", *signer}});
    return Fail(ErrInvalidSignature);
  }
  return {};
}

}  // namespace norvanta::claims::validator
