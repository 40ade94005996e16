/*
 * Takes the write lock in a fixed order: resolve the link, cut the identifier from it, request the
 * lock, then start the renewal thread and return the locker that can stop it. Each step needs the
 * result of the one before, and a failed step ends the sequence. The LockState built near the end
 * ties the locker to its thread.
 */
#include "lock/client/file_locker.hpp"

#include <chrono>
#include <limits>

#include "lock/client/renewal.hpp"
#include "lock/errors/error.hpp"
#include "platform/logs/legacy_logger.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::lock::client {

namespace {

constexpr char kStorageLockType[] = "storage";

std::int64_t SystemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The Error every failure of LockFile gives, after its error line.
Err lockFailure(const Context& ctx, std::string_view log_message, std::string message, Err cause) {
  logs::legacy::ErrorCtx(ctx, log_message, cause);
  return errors::Error{norvanta::errors::codes::kFailedToLockDocument, std::move(message),
                       tracing::legacy::GetTraceContext(ctx), std::move(cause)};
}

// t0 - issuedAt, held at the 64-bit bounds when the service sends a time far out of range.
std::int64_t clockSkewOf(std::int64_t t0, std::int64_t issued_at) {
  std::int64_t skew = 0;
  // An overflow with a positive issued_at means the true difference lies below the 64-bit range,
  // with a negative one above it; subtracting zero cannot overflow.
  if (__builtin_sub_overflow(t0, issued_at, &skew)) {
    skew = issued_at > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return skew;
}

}  // namespace

Result<std::string> getStorageId(const Context& ctx, std::string_view url) {
  auto parsed = urls::ParseURL(url);
  if (!parsed) {
    return Fail(errors::Error{norvanta::errors::codes::kUnknownError, "Unable to parse uri",
                              tracing::legacy::GetTraceContext(ctx), nullptr});
  }
  const std::string& path = parsed->path;
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is the identifier.
  // "/archive/abc" gives "abc".
  return path.substr(path.rfind('/') + 1);
}

Result<std::unique_ptr<FileLocker>> LockFile(const Context& ctx, std::shared_ptr<const api::Client> api_client,
                                             std::string_view url) {
  return LockFile(ctx, std::move(api_client), url, SystemUnixSeconds);
}

Result<std::unique_ptr<FileLocker>> LockFile(const Context& ctx, std::shared_ptr<const api::Client> api_client,
                                             std::string_view url, const UnixClock& now) {
  auto resolved = api_client->TryResolveShortenedURL(ctx, url);
  if (!resolved) {
    // The service does not know the link: it is signed without a lock.
    if (errors::IsStatusCode(resolved.error(), 404)) return std::unique_ptr<FileLocker>();
    return Fail(lockFailure(ctx, "failed to resolve DA URI", "Failed to resolve DA URI", resolved.error()));
  }
  auto document_id = getStorageId(ctx, *resolved);
  if (!document_id) {
    return Fail(
        lockFailure(ctx, "failed to extract document ID", "Failed to extract document ID", document_id.error()));
  }

  // Read before the request, so the time until the service issues the lock counts towards the
  // skew: 100 here against an IssuedAt of 103 gives -3 and no warning, against 106 it gives -6 and
  // a warning.
  const std::int64_t t0 = now();
  auto granted = api_client->AcquireDocumentLock(ctx, kStorageLockType, *document_id);
  if (!granted) {
    return Fail(lockFailure(ctx, "failed to acquire file lock", "Failed to acquire file lock", granted.error()));
  }
  const std::int64_t skew = clockSkewOf(t0, granted->IssuedAt);
  if (skew > 5 || skew < -5) logs::legacy::WarnCtx(ctx, "clock skew of more then 5 sec found, skew:", skew);

  // The state is filled completely before the thread starts, because the renewal reads apiClient
  // and documentID without taking mu.
  auto state = std::make_shared<LockState>();
  state->apiClient = std::move(api_client);
  state->clockSkew = skew;
  state->documentID = std::move(*document_id);
  state->lock = std::move(*granted);
  // The thread gets a copy of the pointer, which leaves this one for the locker. If no thread
  // starts, no locker is returned and the granted lock is left to lapse.
  if (auto started = startRenewJob(ctx, state); !started) {
    return Fail(lockFailure(ctx, "failed to start lock renewal", "Failed to start lock renewal", started.error()));
  }
  return std::unique_ptr<FileLocker>(std::make_unique<defaultFileLocker>(std::move(state)));
}

}  // namespace norvanta::lock::client
