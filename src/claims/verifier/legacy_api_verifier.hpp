#pragma once
// The second verifier of the chain: registrations without claims, from the service's
// file-verification record of the hash.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "claims/timestamp/api_fetcher.hpp"
#include "claims/verifier/verification_response.hpp"

namespace norvanta::claims::verifier {

class LegacyApiVerifier final : public Verifier {
 public:
  explicit LegacyApiVerifier(std::shared_ptr<timestamp::api::Fetcher> api_fetcher)
      : api_fetcher_(std::move(api_fetcher)) {}
  // The key is not used.
  Result<VerificationResponse> DecryptAndVerify(const Context& ctx, std::string_view file_hash,
                                                std::span<const std::uint8_t> key) const override;

 private:
  std::shared_ptr<timestamp::api::Fetcher> api_fetcher_;
};

std::shared_ptr<LegacyApiVerifier> NewLegacyApiVerifier(std::shared_ptr<timestamp::api::Fetcher> api_fetcher);

}  // namespace norvanta::claims::verifier
