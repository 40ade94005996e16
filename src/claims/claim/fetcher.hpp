#pragma once
// The claim source interface: claim documents by claim hash.
#include <cstddef>
#include <optional>
#include <string_view>

#include "claims/claim/claim.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::claims::claim {

// The largest answer of the service that a source reads (a verification record, a claim); a
// longer one fails the lookup without being read further.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{64} << 20;

class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The claim named by the hash; no claim (and no error) when the source does not have it. An
  // error means that the lookup failed.
  virtual Result<std::optional<Claim>> ByHash(const Context& ctx, std::string_view hash) = 0;
};

}  // namespace norvanta::claims::claim
