#pragma once
// The service's file-verification lookup, serving a verification in three roles at once:
// timestamp source, claim source and identity source. Each fetched record fills three LRU
// caches (records by file hash, claims by claim hash, issuer identities by id), so one request
// yields timestamps, claims and issuers.
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "claims/cache/lru_cache.hpp"
#include "claims/claim/fetcher.hpp"
#include "claims/identity/identity.hpp"
#include "claims/timestamp/file_verification.hpp"
#include "claims/timestamp/timestamp.hpp"
#include "claims/verifier/verification_response.hpp"
#include "platform/http/client.hpp"

namespace norvanta::claims::timestamp::api {

// The answer to a 404: the service does not know the file hash.
extern const Err ErrNotFound;  // "not found"

inline constexpr int kClaimCacheSize = 1024;
inline constexpr int kIdentityCacheSize = 128;
inline constexpr int kResponseCacheSize = 128;

// The identity source's failure: an inner error, or simply no identity for the id.
class fetchError final : public identity::FetchError {
 public:
  fetchError(Err inner, bool not_found) : inner_(std::move(inner)), not_found_(not_found) {}
  std::string Error() const override { return inner_ ? inner_.Text() : std::string("not found"); }
  bool NotFound() const override { return not_found_; }

 private:
  Err inner_;
  bool not_found_;
};

class Fetcher final : public timestamp::Fetcher, public claim::Fetcher, public identity::Fetcher {
 public:
  // "API".
  std::string Name() const override;

  // The timestamps of the file hash from a fresh lookup (the record cache is not read): per
  // event with a claim reference, a "db" timestamp and, for a dated blockchain entry, a second
  // one on that blockchain. A hash the service does not know gives none.
  Result<TimestampsByPriority> ByFileHash(const Context& ctx, std::string_view file_hash) override;
  // The claim from the claim cache; none when the cache does not hold it.
  Result<std::optional<claim::Claim>> ByHash(const Context& ctx, std::string_view hash) override;
  // The issuer identity from the identity cache (id compared in lower case).
  identity::FetchResult ByID(const Context& ctx, std::string_view id) override;

  // "issuer_img" of the file's record (cached or fetched); empty for an unknown hash.
  Result<std::string> IssuerImageByFileHash(const Context& ctx, std::string_view file_hash);
  // The record turned into a response of its events without claims; ErrInvalid when there are
  // none.
  Result<verifier::VerificationResponse> LegacyVerificationResult(const Context& ctx, std::string_view file_hash);

  // The record from the record cache, else fetched; an empty record for an unknown hash.
  Result<FileVerification> getOrFetch(const Context& ctx, std::string_view file_hash);

  struct Caches;
  Fetcher(std::string base_url, std::string auth_header, std::unique_ptr<Caches> caches,
          std::chrono::milliseconds timeout = {});
  ~Fetcher() override;

 private:
  // The record fetched; ErrNotFound for a 404, any other failure marked unanswered.
  Result<FileVerification> fetchVerificationResult(const Context& ctx, std::string_view file_hash);
  Result<FileVerification> lookUp(const Context& ctx, std::string_view file_hash);
  void fillCache(const Context& ctx, FileVerification& record);

  std::string base_url_;
  http::Client client_;
  std::unique_ptr<Caches> caches_;
  std::string auth_header_;
  std::map<std::string, Priority> priority_storage_map_;
};

// A fetcher for the service's API base URL (without trailing slash) that sends the given
// Authorization value, even an empty one, on every lookup. Each look-up ends after `timeout`
// (the run's service time-out; zero: 60 seconds) and refuses an answer over claim::kMaxAnswerBytes.
Result<std::shared_ptr<Fetcher>> NewFetcher(std::string base_url, std::string auth_header,
                                            std::chrono::milliseconds timeout = {});

}  // namespace norvanta::claims::timestamp::api
