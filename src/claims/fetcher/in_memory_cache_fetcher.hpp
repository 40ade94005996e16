#pragma once
// A claim source in front of another one, keeping the claims it got in a fixed-size LRU cache.
// Lookups are serialised, downloads included, so one claim is never downloaded twice at once.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "claims/cache/lru_cache.hpp"
#include "claims/claim/fetcher.hpp"

namespace norvanta::claims::cache {

// The size that the wiring uses.
inline constexpr int kClaimCacheSize = 100;

class InMemoryCacheFetcher final : public claim::Fetcher {
 public:
  using Cache = claims::cache::LruCache<std::string, std::optional<claim::Claim>>;
  InMemoryCacheFetcher(std::shared_ptr<claim::Fetcher> fetcher, std::unique_ptr<Cache> cache);

  // A cached answer, else the wrapped source's; answers are cached, failures are not.
  Result<std::optional<claim::Claim>> ByHash(const Context& ctx, std::string_view hash) override;

 private:
  std::shared_ptr<claim::Fetcher> fetcher_;
  std::mutex lock_;
  std::unique_ptr<Cache> cache_;
};

// A cache of `size` entries over the fetcher; a size that is not positive is refused.
Result<std::shared_ptr<InMemoryCacheFetcher>> NewInMemoryCacheFetcher(std::shared_ptr<claim::Fetcher> fetcher,
                                                                      long long size);

}  // namespace norvanta::claims::cache
