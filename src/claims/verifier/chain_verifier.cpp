#include "claims/verifier/chain_verifier.hpp"

#include "platform/logs/failure.hpp"

namespace norvanta::claims::verifier {

ChainVerifier::ChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers)
    : verifiers_(std::move(verifiers)) {}

Result<VerificationResponse> ChainVerifier::DecryptAndVerify(const Context& ctx, std::string_view file_hash,
                                                             std::span<const std::uint8_t> key) const {
  Err failure;
  for (const auto& v : verifiers_) {
    if (!v) continue;
    auto result = v->DecryptAndVerify(ctx, file_hash, key);
    if (result) return result;
    if (errors::Is(result.error(), ErrInvalid)) continue;
    logs::Failure(ctx, result.error(), "unable to get verification result", {{"error", result.error()}});
    if (!failure) failure = result.error();
  }
  // "Not registered" only when every verifier said so; an outage, a refused call or an
  // unreadable answer must not pass for a missing registration.
  if (failure) return Fail(failure);
  return Fail(ErrInvalid);
}

std::shared_ptr<ChainVerifier> NewChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers) {
  return std::make_shared<ChainVerifier>(std::move(verifiers));
}

}  // namespace norvanta::claims::verifier
