#pragma once
// A chain of verifiers: the first answer without error wins.
#include <memory>
#include <vector>

#include "claims/verifier/verification_response.hpp"

namespace norvanta::claims::verifier {

class ChainVerifier final : public Verifier {
 public:
  explicit ChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers);

  // Asks each verifier in order. ErrInvalid moves on silently, any other error is logged and
  // moves on. When no verifier answered, the result is the first error marked unanswered
  // (claim/unanswered.hpp), else ErrInvalid: the other errors are not returned.
  Result<VerificationResponse> DecryptAndVerify(const Context& ctx, std::string_view file_hash,
                                                std::span<const std::uint8_t> key) const override;

 private:
  std::vector<std::shared_ptr<const Verifier>> verifiers_;
};

std::shared_ptr<ChainVerifier> NewChainVerifier(std::vector<std::shared_ptr<const Verifier>> verifiers);

}  // namespace norvanta::claims::verifier
