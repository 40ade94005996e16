#pragma once
// The write lock on an archived document: LockFile takes it through the earlier document API
// and starts its renewal task, which re-acquires the lock after 80 % of each granted lifetime
// until Unlock or a failed renewal. Nothing is sent to release a lock: it lapses on the service
// at its last expiry.
//
// Messages go through the earlier line logger (logs::legacy), the request context first.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lock/api/client.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::lock::client {

// A held lock. Unlock gives the renewal task its stop signal and returns at once, without
// waiting for the task and without sending anything; a second Unlock changes nothing.
// Destroying the locker gives the same stop signal. The task co-owns the lock's state and the
// API client, so neither an Unlock that returns at once nor the locker's end leaves it
// anything dangling.
class FileLocker {
 public:
  virtual ~FileLocker() = default;
  virtual void Unlock(const Context& ctx) = 0;
};

// The local clock in whole Unix seconds (the test seam of the clock-skew check).
using UnixClock = std::function<std::int64_t()>;

// Locks the stored document behind a digital-archive link:
//   - a locker, with the lock held and its renewal running on the caller's context;
//   - no locker and no error when the link's service answers 404 with a JSON error body (it
//     does not know the link; nothing is locked);
//   - an Error of the earlier module with code "failed_to_lock_document" otherwise.
// A lock issued more than 5 seconds away from the local clock is logged as a warning.
Result<std::unique_ptr<FileLocker>> LockFile(const Context& ctx, std::shared_ptr<const api::Client> api_client,
                                             std::string_view url);
Result<std::unique_ptr<FileLocker>> LockFile(const Context& ctx, std::shared_ptr<const api::Client> api_client,
                                             std::string_view url, const UnixClock& now);

// The storage identifier of a document link: the last "/"-separated piece of its decoded path
// (empty when the path is empty or ends with "/"). A link that does not parse gives the Error
// "unknown_error", "Unable to parse uri".
Result<std::string> getStorageId(const Context& ctx, std::string_view url);

}  // namespace norvanta::lock::client
