#pragma once
// The renewal of a held lock: the state the holder and its renewal task share, and the task.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lock/api/client.hpp"
#include "lock/client/file_locker.hpp"
#include "platform/docapi/model.hpp"

namespace norvanta::lock::client {

// Shared by the locker and its renewal task, each holding a reference: `lock` and `cancel`
// are read and written under `mu` only; `cv` wakes the task when `cancel` is set.
struct LockState {
  std::shared_ptr<const api::Client> apiClient;
  std::int64_t clockSkew = 0;  // local Unix seconds before the request minus IssuedAt
  std::string documentID;

  std::mutex mu;
  std::condition_variable cv;
  model::AcquireLockResponse lock;
  bool cancel = false;
};

// 0.8 of the lock's lifetime (ExpiresAt - IssuedAt seconds) in whole nanoseconds; none when
// the lifetime is not positive or too long to count in signed 64-bit nanoseconds.
std::optional<std::chrono::nanoseconds> getDurationToRenew(const model::AcquireLockResponse& lock);

// The held lock: Unlock and destruction set `cancel` and wake the task.
class defaultFileLocker final : public FileLocker {
 public:
  explicit defaultFileLocker(std::shared_ptr<LockState> state) : state_(std::move(state)) {}
  ~defaultFileLocker() override;
  defaultFileLocker(const defaultFileLocker&) = delete;
  defaultFileLocker& operator=(const defaultFileLocker&) = delete;

  void Unlock(const Context& ctx) override;

 private:
  void stop();
  std::shared_ptr<LockState> state_;
};

// Starts the renewal task on its own thread, detached: it waits for the renewal delay or the
// stop signal, renews, and ends on the stop signal, a failed renewal or a lifetime without a
// usable delay. It catches its own failures. Fails only when no thread can be started.
Status startRenewJob(const Context& ctx, std::shared_ptr<LockState> state);

}  // namespace norvanta::lock::client
