#include "claims/verifier/chain_verifier.hpp"

#include "claims/claim/unanswered.hpp"
#include "platform/logs/failure.hpp"

namespace norvanta::claims::verifier {

ChainVerifier::ChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers)
    : verifiers_(std::move(verifiers)) {}

Result<VerificationResponse> ChainVerifier::DecryptAndVerify(const Context& ctx, std::string_view file_hash,
                                                             std::span<const std::uint8_t> key) const {
  Err unanswered;
  for (const auto& v : verifiers_) {
    if (!v) continue;
    auto result = v->DecryptAndVerify(ctx, file_hash, key);
    if (result) return result;
    if (errors::Is(result.error(), ErrInvalid)) continue;
    logs::Failure(ctx, result.error(), "unable to get verification result", {{"error", result.error()}});
    if (!unanswered && claim::IsUnanswered(result.error())) unanswered = result.error();
  }
  // A verifier that got no answer from the service (an outage, a refused call, a time-out, an
  // unreadable answer) leaves the question open: that failure is the result, so that a
  // registered document never reads as unregistered. Any other failure only says that the
  // verifier found no valid registration in what the service answered.
  if (unanswered) return Fail(unanswered);
  return Fail(ErrInvalid);
}

std::shared_ptr<ChainVerifier> NewChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers) {
  return std::make_shared<ChainVerifier>(std::move(verifiers));
}

}  // namespace norvanta::claims::verifier
