#include "claims/validator/claim_validator.hpp"

#include <utility>

#include "claims/claim/log_record.hpp"
#include "claims/claim/text_case.hpp"
#include "claims/validator/address.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::claims::validator {

using claim::LogAttr;
using claim::LogLevel;
using claim::LogRecord;

const Err ErrInvalidSignature = Err::New("invalid signature");

DefaultClaimValidator::DefaultClaimValidator(std::vector<std::string> valid_schema_urls,
                                             std::string root_ca_issuer_key)
    : validSchemaURLs_(std::move(valid_schema_urls)), rootCAIssuerKey_(std::move(root_ca_issuer_key)) {}

std::shared_ptr<DefaultClaimValidator> NewDefaultClaimValidator(std::vector<std::string> valid_schema_urls,
                                                                std::string root_ca_issuer_key) {
  return std::make_shared<DefaultClaimValidator>(std::move(valid_schema_urls), std::move(root_ca_issuer_key));
}

SignatureValidation DefaultClaimValidator::ValidateSignatures(std::string_view file_hash,
                                                              const claim::Claim& claim) const {
  const std::string hash(file_hash);
  auto log = [&](LogLevel level, std::string_view message, std::vector<LogAttr> attrs = {}) {
    attrs.push_back({"file_hash", hash});
    LogRecord(level, message, std::move(attrs));
  };
  log(LogLevel::Info, "Attempt to validate claim for file hash");
  const std::string expected_id = "cert:hash:" + hash;

  if (claim.IsEncrypted()) {
    auto view = claim::NewEncryptedClaimV1FromClaim(claim);
    if (!view) {
      log(LogLevel::Warn, "Transform to EncryptedClaimV1", {{"error", view.error().Text()}});
      return {true, view.error()};
    }
    if (claim::EqualFold(view->Id, expected_id)) {
      log(LogLevel::Info, "Encrypted claim's ID matches expected file hash");
      return {true, Err()};
    }
    log(LogLevel::Warn, "Claim's ID does not match with file_hash", {{"claim_id", view->Id}});
    return {true, Err::New("claim ID doesn't match file hash")};
  }

  auto view = claim::NewClaimV2FromClaim(claim);
  if (!view) {
    log(LogLevel::Warn, "Transform to ClaimV2", {{"error", view.error().Text()}});
    return {false, view.error()};
  }
  if (!claim::EqualFold(view->Id, expected_id)) {
    log(LogLevel::Warn, "Claim's ID does not match with file hash", {{"claim_id", view->Id}});
    return {false, Err::New("claim ID doesn't match file hash")};
  }
  auto signer = verifySignatureAndGetPubkeySignedClaim(claim);
  if (!signer) {
    log(LogLevel::Warn, "Signature of claim can't be verified", {{"error", signer.error().Text()}});
    return {false, signer.error()};
  }
  log(LogLevel::Info, "Checking creator & issuer address");
  const std::string creator = view->Creator();
  if (*signer != creator) {
    log(LogLevel::Warn, "Proof's creator doesn't match issuer address",
        {{"proof_creator", creator}, {"issuer_address", *signer}});
    return {false, Err::New("proof's created doesn't match issuer address")};
  }
  if (!view->AttachedIdClaims.empty()) {
    Status id_claim = validateIdClaim(claim, *view);
    if (!id_claim) {
      log(LogLevel::Warn, "Claim contains invalid id claim attached", {{"error", id_claim.error().Text()}});
      return {false, id_claim.error()};
    }
  }
  log(LogLevel::Info, "Successfully validated claim; signer address matches claim's creator");
  return {false, Err()};
}

Result<std::string> DefaultClaimValidator::verifySignatureAndGetPubkeySignedClaim(
    const claim::SignedClaim& signed_claim) const {
  const std::string claim_id = signed_claim.GetId();
  LogRecord(LogLevel::Debug, "Attempt to verify signature and get public key for claim", {{"claim_id", claim_id}});
  std::optional<claim::Proof> proof = signed_claim.GetProof();
  if (!proof) {
    LogRecord(LogLevel::Error, "Proof for claim is nil", {{"claim_id", claim_id}});
    return Fail("proof is nil");
  }
  LogRecord(LogLevel::Debug, "Found signature value", {{"signature", proof->Value}});

  auto digest = signed_claim.HashUnsigned();
  if (!digest) {
    LogRecord(LogLevel::Error, "Hash claim", {{"error", digest.error().Text()}});
    return Fail(digest.error());
  }
  LogRecord(LogLevel::Debug, "Unsigned claim hash", {{"hash", encoding::HexEncode(*digest)}});

  auto signature = encoding::HexDecode(proof->Value);
  if (!signature) {
    LogRecord(LogLevel::Error, "Decode claim", {{"error", signature.error().Text()}});
    return Fail(signature.error());
  }
  auto address = RecoverAddress(*digest, *signature);
  if (!address) return Fail(address.error());
  LogRecord(LogLevel::Debug, "Successfully verified signature and got public key for claim",
            {{"claim_id", claim_id}, {"address", *address}});
  return address;
}

Status DefaultClaimValidator::validateIdClaim(const claim::Claim& claim, const claim::ClaimV2& view) const {
  if (view.AttachedIdClaims.size() > 1) {
    LogRecord(LogLevel::Error, "Unable to validate idclaim, only single id claim is supported:",
              {{"idclaims_count", view.AttachedIdClaims.size()}});
    return Fail("too many id claims");
  }
  const claim::IdClaimV1& id_claim = view.AttachedIdClaims.front();
  const std::string creator_cert_id = claim::AddressToCertId(view.Creator());
  if (claim::ToLower(id_claim.Id) != creator_cert_id) {
    LogRecord(LogLevel::Warn, "id of idclaim and Claim creator do not match",
              {{"idclaim_id", id_claim.Id}, {"creator", creator_cert_id}});
    return Fail(ErrInvalidSignature);
  }
  auto documents = claim.GetIDClaims();
  if (!documents) {
    LogRecord(LogLevel::Warn, "Failed to get raw idclaim", {{"error", documents.error().Text()}});
    return Fail(documents.error());
  }
  if (documents->empty()) {
    // The typed view found an identity claim under a differently cased member name.
    LogRecord(LogLevel::Warn, "Failed to get raw idclaim", {{"error", "unable to get idClaimsList"}});
    return Fail("unable to get idClaimsList");
  }
  auto signer = verifySignatureAndGetPubkeySignedClaim(documents->front());
  if (!signer) {
    LogRecord(LogLevel::Warn, "Failed to validate idclaim signature", {{"error", signer.error().Text()}});
    return Fail(signer.error());
  }
  const std::string id_claim_creator = id_claim.Creator();
  if (*signer != id_claim_creator) {
    LogRecord(LogLevel::Warn, "Signature of idclaim is invalid",
              {{"isser_address", *signer}, {"idclaim_id", id_claim.Id}, {"idclaim_creator", id_claim_creator}});
    return Fail(ErrInvalidSignature);
  }
  if (*signer != rootCAIssuerKey_) {
    LogRecord(LogLevel::Warn, "Signature of idclaim does not match CA IssuerKey",
              {{"root_ca_issuer_key", rootCAIssuerKey_}, {"issuer_address", *signer}});
    return Fail(ErrInvalidSignature);
  }
  return {};
}

}  // namespace norvanta::claims::validator
