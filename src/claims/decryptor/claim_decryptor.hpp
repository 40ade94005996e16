#pragma once
// Decryption of encrypted claims with the document's claim key.
#include <cstdint>
#include <span>

#include "claims/claim/claim.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::decryptor {

class ClaimDecryptor {
 public:
  virtual ~ClaimDecryptor() = default;
  // key: the bytes of the private key's hex text (64 hex digits of either case, no "0x"); only
  // read. Returns the plain claim as a new document; the encrypted claim is not changed.
  virtual Result<claim::Claim> Decrypt(const Context& ctx, const claim::Claim& claim,
                                       std::span<const std::uint8_t> key) const = 0;
};

// Holds nothing; any number of tasks may use one. Key material is wiped on every way out.
class defaultClaimDecryptor final : public ClaimDecryptor {
 public:
  Result<claim::Claim> Decrypt(const Context& ctx, const claim::Claim& claim,
                               std::span<const std::uint8_t> key) const override;
};

}  // namespace norvanta::claims::decryptor
