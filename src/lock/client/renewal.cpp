#include "lock/client/renewal.hpp"

#include <exception>
#include <limits>
#include <thread>

#include "platform/logs/legacy_logger.hpp"
#include "platform/memory/account.hpp"

namespace norvanta::lock::client {

namespace {

using logs::legacy::ErrorCtx;
using logs::legacy::InfoCtx;
using logs::legacy::WarnCtx;

constexpr char kLockType[] = "storage";

// The delay before the next renewal, or a warning and none when the lock's lifetime gives no
// usable one (the task then ends: renewing at once would loop on the service).
std::optional<std::chrono::nanoseconds> nextDelay(const Context& ctx, const model::AcquireLockResponse& lock) {
  auto delay = getDurationToRenew(lock);
  if (!delay) {
    WarnCtx(ctx, "renew job ended, the lock's lifetime gives no renewal delay, issued at:", lock.IssuedAt,
            "expires at:", lock.ExpiresAt);
  }
  return delay;
}

void renewJob(const Context& ctx, LockState& state) {
  model::AcquireLockResponse held;
  {
    std::lock_guard lock(state.mu);
    held = state.lock;
  }
  auto delay = nextDelay(ctx, held);
  if (!delay) return;
  InfoCtx(ctx, "renew job started, scheduled in", *delay);
  for (;;) {
    {
      std::unique_lock lock(state.mu);
      if (state.cv.wait_for(lock, *delay, [&] { return state.cancel; })) return;
    }
    // A stop signal given from here on is seen at the next wait, which returns at once.
    InfoCtx(ctx, "renewing document lock");
    auto renewed = state.apiClient->AcquireDocumentLock(ctx, kLockType, state.documentID);
    if (!renewed) {
      ErrorCtx(ctx, "failed to renew lock", renewed.error());
      return;
    }
    delay = nextDelay(ctx, *renewed);
    {
      std::lock_guard lock(state.mu);
      state.lock = std::move(*renewed);
    }
    if (!delay) return;
    InfoCtx(ctx, "renew job scheduled in", *delay);
  }
}

// The task's body: whatever fails inside ends the task, never the process.
void runRenewJob(const Context& ctx, LockState& state) noexcept {
  try {
    renewJob(ctx, state);
  } catch (const std::exception& e) {
    try {
      ErrorCtx(ctx, "renew job failed", std::string(e.what()));
    } catch (...) {  // nothing is left to report to
    }
  } catch (...) {
    try {
      ErrorCtx(ctx, "renew job failed");
    } catch (...) {  // nothing is left to report to
    }
  }
}

}  // namespace

std::optional<std::chrono::nanoseconds> getDurationToRenew(const model::AcquireLockResponse& lock) {
  std::int64_t lifetime = 0;
  std::int64_t nanos = 0;
  if (__builtin_sub_overflow(lock.ExpiresAt, lock.IssuedAt, &lifetime) ||
      __builtin_mul_overflow(lifetime, std::int64_t{1'000'000'000}, &nanos)) {
    return std::nullopt;
  }
  // Below 2^63 after the multiplication by 0.8, so the conversion back cannot overflow.
  auto delay = static_cast<std::int64_t>(static_cast<double>(nanos) * 0.8);
  if (delay <= 0) return std::nullopt;
  return std::chrono::nanoseconds(delay);
}

defaultFileLocker::~defaultFileLocker() { stop(); }

void defaultFileLocker::Unlock(const Context& /*ctx*/) { stop(); }

void defaultFileLocker::stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->cancel = true;
  }
  state_->cv.notify_all();
}

Status startRenewJob(const Context& ctx, std::shared_ptr<LockState> state) {
  try {
    // The renewals count their memory to the signing request's account.
    std::thread(memory::Carried([ctx, state = std::move(state)] { runRenewJob(ctx, *state); })).detach();
  } catch (const std::exception& e) {
    return Fail(Err::Wrap("start lock renewal", Err::New(e.what())));
  }
  return {};
}

}  // namespace norvanta::lock::client
