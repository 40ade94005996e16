/*
 * Turns one GET for a file hash into a verification record and serves it as timestamps, claims,
 * issuer identities and a legacy response. lookUp sends the request and decodes the answer,
 * fillCache spreads the record over the three caches, and fetchVerificationResult separates an
 * unknown hash from a failed request. ByFileHash asks the service on every call, while getOrFetch
 * tries the record cache first. ByHash and ByID read their cache and send no request, so they find
 * something only after a lookup through the same fetcher has stored it.
 */
#include "claims/timestamp/api_fetcher.hpp"

#include <fmt/format.h>

#include "claims/claim/text_case.hpp"
#include "claims/claim/unanswered.hpp"
#include "platform/errors/quoted_body.hpp"
#include "platform/logs/logger.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/tracing/tracing.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::claims::timestamp::api {

const Err ErrNotFound = Err::New("not found");

// A nullopt in claimCache marks a hash that an event named but for which no hashable claim came
// with the record; ByHash answers it just as it answers a miss.
struct Fetcher::Caches {
  std::unique_ptr<claims::cache::LruCache<std::string, std::optional<claim::Claim>>> claimCache;
  std::unique_ptr<claims::cache::LruCache<std::string, identity::Identity>> idCache;
  std::unique_ptr<claims::cache::LruCache<std::string, FileVerification>> responseCache;
};

namespace {

// Adds a timestamp under its storage's priority and its claim hash; a later one replaces.
void addTimestamp(TimestampsByPriority& out, const std::map<std::string, Priority>& priorities, Timestamp ts) {
  // A storage name missing from the map gets priority 0, below "db" (10) and "ethereum" (20). The
  // match is exact, so an entry of type "Ethereum" would also land in group 0.
  auto it = priorities.find(ts.Storage.Name);
  const Priority priority = it == priorities.end() ? 0 : it->second;
  out[priority].insert_or_assign(ts.ClaimHash, std::move(ts));
}

Storage StorageOf(const BlockchainEntry& entry) { return Storage{entry.Type, entry.ContractAddress, entry.TxHash}; }

}  // namespace

// Builds the three caches before the fetcher, so a cache that cannot be created yields an error
// and no half-equipped fetcher.
Result<std::shared_ptr<Fetcher>> NewFetcher(std::string base_url, std::string auth_header,
                                            std::chrono::milliseconds timeout) {
  auto caches = std::make_unique<Fetcher::Caches>();
  auto claim_cache = claims::cache::LruCache<std::string, std::optional<claim::Claim>>::New(kClaimCacheSize);
  if (!claim_cache) return Fail(fmt::format("failed to create API fetcher, err: {}", claim_cache.error().Text()));
  auto id_cache = claims::cache::LruCache<std::string, identity::Identity>::New(kIdentityCacheSize);
  if (!id_cache) return Fail(fmt::format("failed to create API fetcher, err: {}", id_cache.error().Text()));
  auto response_cache = claims::cache::LruCache<std::string, FileVerification>::New(kResponseCacheSize);
  if (!response_cache) {
    return Fail(fmt::format("failed to create API fetcher, err: {}", response_cache.error().Text()));
  }
  caches->claimCache = std::move(*claim_cache);
  caches->idCache = std::move(*id_cache);
  caches->responseCache = std::move(*response_cache);
  return std::make_shared<Fetcher>(std::move(base_url), std::move(auth_header), std::move(caches), timeout);
}

// A negative time-out counts as zero and becomes 60 seconds. TimestampsByPriority is ordered by
// ascending key, so with these priorities the "ethereum" group comes after the "db" group.
Fetcher::Fetcher(std::string base_url, std::string auth_header, std::unique_ptr<Caches> caches,
                 std::chrono::milliseconds timeout)
    : base_url_(std::move(base_url)),
      // Bounded as the other service calls are: a look-up never waits or reads without end.
      client_(http::ClientOptions{nullptr, timeout.count() > 0 ? timeout : std::chrono::seconds(60),
                                  http::RedirectPolicy::kFollow, claim::kMaxAnswerBytes}),
      caches_(std::move(caches)),
      auth_header_(std::move(auth_header)),
      priority_storage_map_{{std::string(kStorageDB), 10}, {std::string(kStorageEthereum), 20}} {}

// Defined here because destroying the unique_ptr needs the complete Caches type, which the header
// only declares.
Fetcher::~Fetcher() = default;

std::string Fetcher::Name() const { return "API"; }

// ErrNotFound passes through unwrapped because getOrFetch and ByFileHash test for it to turn an
// unknown hash into an empty answer.
Result<FileVerification> Fetcher::fetchVerificationResult(const Context& ctx, std::string_view file_hash) {
  auto record = lookUp(ctx, file_hash);
  // Only a 404 is the service's answer that it does not know the hash.
  if (!record && !errors::Is(record.error(), ErrNotFound)) return Fail(claim::Unanswered(record.error()));
  return record;
}

Result<FileVerification> Fetcher::lookUp(const Context& ctx, std::string_view file_hash) {
  auto traced = NV_TRY(tracing::UpdateTraceContext(ctx));

  http::Request request;
  request.method = "GET";
  // The file hash comes from the document: it stands as one path segment, whatever it holds.
  request.url = fmt::format("{}/file/{}/verify", base_url_, urls::PathSegment(file_hash));
  request.ctx = traced;
  tracing::InjectTracingHeaders(traced, request.header);
  request.header.Set("Authorization", auth_header_);
  auto response = NV_TRY(client_.Do(std::move(request)));

  // Statuses below 400 go on to the decoder, so a success status with an unusable body still ends
  // as a decoding error.
  if (response.status == 401) return Fail("unauthorized");
  if (response.status == 404) return Fail(ErrNotFound);
  if (response.status >= 400) {
    return Fail(fmt::format("error response from the server status: {}, body: {}", response.status,
                            errors::QuotedBody(response.body)));
  }

  // Decoding draws on the byte allowance that belongs to the context. The caches are filled only
  // once the whole record has decoded, so a bad answer leaves them as they were.
  auto record = DecodeFileVerification(response.body, memory::AllowanceOf(traced));
  if (!record) return Fail(record.error());
  fillCache(traced, *record);
  return record;
}

// Takes the record by mutable reference because hashing changes its claims; the caller gets them
// back in normalised form.
void Fetcher::fillCache(const Context& ctx, FileVerification& record) {
  // The claims are hashed (which normalises them in place) before the record is shared through
  // the record cache, so no reader sees a claim while it changes.
  std::map<std::string, claim::Claim> by_hash;
  for (claim::Claim& c : record.Claims) {
    auto hash = c.Hash(ctx);
    // One claim without a hash does not fail the lookup: it stays in the record but is missing
    // from by_hash, so an event that refers to it caches nullopt.
    if (!hash) {
      logs::Error(ctx, "unable to calculate claim hash", {{"error", hash.error()}});
      continue;
    }
    by_hash.insert_or_assign(*hash, c);
  }
  // The key is the hash the service returned, not the text that was asked for, so getOrFetch hits
  // only when called with that same text.
  caches_->responseCache->Add(record.File.Hash, record);
  // Events drive the claim cache: a claim that no event refers to is not stored there. The claim
  // is copied out of by_hash rather than moved, since several events may name the same hash.
  for (const Event& event : record.Events) {
    auto found = by_hash.find(event.Ref);
    caches_->claimCache->Add(event.Ref,
                             found == by_hash.end() ? std::nullopt : std::optional<claim::Claim>(found->second));
    // Stored under the lower-case id because ByID lowers its argument before looking; both sides
    // have to change together.
    if (event.Issuer) caches_->idCache->Add(claim::ToLower(event.Issuer->ID), IdentityFromIssuer(*event.Issuer));
  }
}

Result<FileVerification> Fetcher::getOrFetch(const Context& ctx, std::string_view file_hash) {
  if (auto cached = caches_->responseCache->Get(std::string(file_hash))) return std::move(*cached);
  auto fetched = fetchVerificationResult(ctx, file_hash);
  if (fetched) return fetched;
  // The empty record for an unknown hash is not cached, so the next call asks the service again
  // and can see a file registered meanwhile.
  if (errors::Is(fetched.error(), ErrNotFound)) return FileVerification{};
  return fetched;
}

Result<TimestampsByPriority> Fetcher::ByFileHash(const Context& ctx, std::string_view file_hash) {
  auto record = fetchVerificationResult(ctx, file_hash);
  if (!record) {
    if (errors::Is(record.error(), ErrNotFound)) return TimestampsByPriority{};
    return Fail(record.error());
  }
  TimestampsByPriority out;
  for (const Event& event : record->Events) {
    // Without a claim hash there is no key to file the timestamp under; LegacyVerificationResult
    // handles these events instead.
    if (event.Ref.empty()) continue;
    const bool dated_entry = event.BlockchainEntry && event.BlockchainEntry->Date.has_value();
    Timestamp first;
    first.FileHash = record->File.Hash;
    first.ClaimHash = event.Ref;
    first.Date = event.Date;
    // An event with Ref "c1", date D1 and an "ethereum" entry dated D2 gives out[10]["c1"] with D1
    // and out[20]["c1"] with D2. If the entry has no date, the event gives one timestamp, with D1
    // but filed under the blockchain storage.
    if (!event.BlockchainEntry || dated_entry) {
      first.Storage = Storage{std::string(kStorageDB), "", ""};
    } else {
      first.Storage = StorageOf(*event.BlockchainEntry);
    }
    addTimestamp(out, priority_storage_map_, std::move(first));
    if (dated_entry) {
      Timestamp second;
      second.FileHash = record->File.Hash;
      second.ClaimHash = event.Ref;
      // dated_entry has already established that both the entry and its date are present, which
      // these dereferences rely on.
      second.Date = *event.BlockchainEntry->Date;
      second.Storage = StorageOf(*event.BlockchainEntry);
      addTimestamp(out, priority_storage_map_, std::move(second));
    }
  }
  return out;
}

Result<std::optional<claim::Claim>> Fetcher::ByHash(const Context&, std::string_view hash) {
  // One lookup: an entry evicted meanwhile is simply a miss.
  if (auto cached = caches_->claimCache->Get(std::string(hash))) return std::move(*cached);
  return std::optional<claim::Claim>();
}

identity::FetchResult Fetcher::ByID(const Context&, std::string_view id) {
  if (auto cached = caches_->idCache->Get(claim::ToLower(id))) return std::move(*cached);
  // The empty inner error makes Error() read "not found", and the true flag lets callers tell a
  // missing identity from a failure.
  return std::unexpected(std::make_shared<const fetchError>(Err(), true));
}

Result<std::string> Fetcher::IssuerImageByFileHash(const Context& ctx, std::string_view file_hash) {
  auto record = NV_TRY(getOrFetch(ctx, file_hash));
  return record.IssuerImg;
}

// Copies the record's overall flags, then keeps the events that have an issuer and no claim
// reference. An unknown hash arrives as an empty record and therefore also ends in ErrInvalid.
Result<verifier::VerificationResponse> Fetcher::LegacyVerificationResult(const Context& ctx,
                                                                         std::string_view file_hash) {
  auto record = NV_TRY(getOrFetch(ctx, file_hash));

  verifier::VerificationResponse response;
  response.IssuerVerified = record.IssuerVerified;
  response.Revoked = record.Revoked;
  response.OnBlockchain = record.OnBlockchain;
  response.Encrypted = record.Encrypted;
  response.Authentic = record.Authentic;
  response.Verified = record.Verified;
  response.FileHash = record.File.Hash;

  for (const Event& event : record.Events) {
    if (!event.Ref.empty()) {
      logs::Debug(ctx, "found claim, skipping because not an legacy event", {logs::String("claim_hash", event.Ref)});
      continue;
    }
    if (!event.Issuer) continue;
    verifier::Event legacy;
    legacy.Issuer = IdentityFromIssuer(*event.Issuer);
    legacy.Scope = event.Scope;
    legacy.Encrypted = event.Encrypted;
    // Taken from the file's transaction hash, so the value is the same for each event of the
    // record, whatever the event's own blockchain entry says.
    legacy.OnBlockchain = !record.File.TxHash.empty();
    if (event.Signature) {
      legacy.Signature.Jurisdiction = event.Signature->Jurisdiction;
      legacy.Signature.Level = event.Signature->Level;
    }
    // The copy has to come before the move: swapped, Events would receive a moved-from event.
    response.Events.push_back(legacy);
    response.AllEvents.push_back(std::move(legacy));
  }
  if (response.Events.empty()) return Fail(verifier::ErrInvalid);
  return response;
}

}  // namespace norvanta::claims::timestamp::api
