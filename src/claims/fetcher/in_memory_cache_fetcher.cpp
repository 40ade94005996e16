/*
 * Answers claim lookups from a cache and asks the wrapped fetcher on a miss, storing what it
 * returns. One mutex is held across the whole lookup, so even a hit waits for a download in
 * progress for another hash. The factory checks its parts before building the object.
 */
#include "claims/fetcher/in_memory_cache_fetcher.hpp"

#include "platform/logs/failure.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::claims::cache {

InMemoryCacheFetcher::InMemoryCacheFetcher(std::shared_ptr<claim::Fetcher> fetcher, std::unique_ptr<Cache> cache)
    : fetcher_(std::move(fetcher)), cache_(std::move(cache)) {}

Result<std::shared_ptr<InMemoryCacheFetcher>> NewInMemoryCacheFetcher(std::shared_ptr<claim::Fetcher> fetcher,
                                                                      long long size) {
  // Built before the fetcher is checked, so with both arguments bad the size error is the one
  // returned.
  auto cache = InMemoryCacheFetcher::Cache::New(size);
  if (!cache) {
    logs::Error(Context::Background(), "Instantiate lru cache", {{"error", cache.error()}});
    return Fail(cache.error());
  }
  if (!fetcher) return Fail("claim cache needs a claim fetcher");
  return std::make_shared<InMemoryCacheFetcher>(std::move(fetcher), std::move(*cache));
}

Result<std::optional<claim::Claim>> InMemoryCacheFetcher::ByHash(const Context& ctx, std::string_view hash_view) {
  const std::string hash(hash_view);
  logs::Info(ctx, "Attempt to get cached claim by hash", {logs::String("hash", hash)});
  // Not recursive: the wrapped fetcher must not call back into this object.
  std::lock_guard guard(lock_);

  // An entry may hold an empty optional; that stored "no claim" answer is a hit too.
  if (auto cached = cache_->Get(hash)) {
    logs::Info(ctx, "Successfully got claim from cache", {logs::String("hash", hash)});
    return std::move(*cached);
  }

  auto fetched = fetcher_->ByHash(ctx, hash);
  if (!fetched) {
    logs::Failure(ctx, fetched.error(), "Fetch by hash", {logs::String("hash", hash), {"error", fetched.error()}});
    // Returning before Add lets the next lookup try again.
    return Fail(fetched.error());
  }
  cache_->Add(hash, *fetched);
  logs::Info(ctx, "Successfully got and cached claim", {logs::String("hash", hash)});
  return fetched;
}

}  // namespace norvanta::claims::cache
