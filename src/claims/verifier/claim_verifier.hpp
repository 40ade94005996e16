#pragma once
// Claim-based verification of a document hash: the timestamps of the hash from every timestamp
// source (under one deadline), the claims they name from the claim sources, validated and, with
// a key, decrypted, then turned into ordered events with issuer, revocation, retraction,
// blockchain and encryption state.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "claims/claim/fetcher.hpp"
#include "claims/decryptor/claim_decryptor.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/timestamp.hpp"
#include "claims/validator/claim_validator.hpp"
#include "claims/verifier/verification_response.hpp"

namespace norvanta::claims::verifier {

// The deadline of a verification's timestamp lookups.
inline constexpr std::chrono::seconds kTimestampFetchTimeout{8};

class ClaimVerifier final : public Verifier {
 public:
  struct Sources {
    std::vector<std::shared_ptr<timestamp::Fetcher>> timestampFetchers;  // at least one needed
    std::vector<std::shared_ptr<claim::Fetcher>> claimFetchers;          // asked in order
    std::shared_ptr<identity::Fetcher> identityFetcher;                  // optional
    std::shared_ptr<const decryptor::ClaimDecryptor> claimDecryptor;     // optional
    std::shared_ptr<const validator::ClaimValidator> claimValidator;
  };

  ClaimVerifier(Sources sources, std::chrono::milliseconds timestamp_fetch_timeout);

  Result<VerificationResponse> DecryptAndVerify(const Context& ctx, std::string_view file_hash,
                                                std::span<const std::uint8_t> key) const override;

 private:
  struct CollectedTimestamps {
    std::vector<timestamp::Timestamps> groups;  // highest priority first
    bool complete = true;
    Err failure;  // why the collection is incomplete: the first failed source, or the deadline
  };
  CollectedTimestamps fetchAvailableTimestampsByPriority(const Context& ctx, const std::string& file_hash) const;
  Result<claim::Claim> fetchClaim(const Context& ctx, const std::string& file_hash,
                                  const std::string& claim_hash) const;
  Status enrichVerificationResponseAndEvents(const Context& ctx, const std::string& file_hash,
                                             VerificationResponse& response, Events events, Events all_events,
                                             std::span<const std::uint8_t> key) const;
  Result<std::optional<identity::Identity>> fetchAndMergeIdentity(const Context& ctx, const std::string& file_hash,
                                                                  std::optional<identity::Identity> given,
                                                                  const std::string& creator) const;

  std::vector<std::shared_ptr<timestamp::Fetcher>> timestamp_fetchers_;
  std::vector<std::shared_ptr<claim::Fetcher>> claim_fetchers_;
  std::shared_ptr<identity::Fetcher> identity_fetcher_;
  std::shared_ptr<const decryptor::ClaimDecryptor> claim_decryptor_;
  std::shared_ptr<const validator::ClaimValidator> claim_validator_;
  std::chrono::milliseconds timestamp_fetch_timeout_;
};

// A claim verifier whose timestamp lookups have kTimestampFetchTimeout.
std::shared_ptr<ClaimVerifier> NewClaimVerifier(ClaimVerifier::Sources sources);
// The same with any deadline.
std::shared_ptr<ClaimVerifier> newClaimVerifierWithTimeout(ClaimVerifier::Sources sources,
                                                           std::chrono::milliseconds timestamp_fetch_timeout);

}  // namespace norvanta::claims::verifier
