/*
 * Passes the file hash to the shared fetcher and returns its answer unchanged, failures included.
 * The factory accepts a null fetcher; DecryptAndVerify then fails on the call instead of
 * dereferencing it.
 */
#include "claims/verifier/legacy_api_verifier.hpp"

namespace norvanta::claims::verifier {

Result<VerificationResponse> LegacyApiVerifier::DecryptAndVerify(const Context& ctx, std::string_view file_hash,
                                                                 std::span<const std::uint8_t>) const {
  if (!api_fetcher_) return Fail("legacy verifier has no verification fetcher");
  return api_fetcher_->LegacyVerificationResult(ctx, file_hash);
}

std::shared_ptr<LegacyApiVerifier> NewLegacyApiVerifier(std::shared_ptr<timestamp::api::Fetcher> api_fetcher) {
  return std::make_shared<LegacyApiVerifier>(std::move(api_fetcher));
}

}  // namespace norvanta::claims::verifier
