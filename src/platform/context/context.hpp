#pragma once
// The request context every operation takes first: cancellation, an optional deadline and typed
// values (trace context, client address, ...). A Context is an immutable handle; deriving one
// never changes its parent, so contexts are shared between tasks freely.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ratio>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/result/result.hpp"

namespace norvanta {

// A context key: a name and the identity of the key's type. Two keys with the same name but
// different kinds never see each other's values (a plain text key versus a package's own type).
struct ContextKey {
  const void* kind = nullptr;  // nullptr: a plain text key
  std::string_view name;
  bool operator==(const ContextKey&) const = default;
};

using CancelFunc = std::function<void()>;
using Clock = std::chrono::steady_clock;

class Context {
 public:
  // The empty background context: no values, never cancelled, no deadline.
  Context();
  static Context Background() { return Context(); }

  Context WithValue(ContextKey key, std::any value) const;
  // The value stored under key by the nearest context that set it, or nullptr.
  const std::any* Value(const ContextKey& key) const;
  template <class T>
  const T* ValueAs(const ContextKey& key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  // A child that ends when cancel is called or when this context ends.
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child that also ends at the deadline (the earlier of its own and the parent's).
  std::pair<Context, CancelFunc> WithDeadline(Clock::time_point deadline) const;
  // A child that also ends `timeout` from now: at once when it is not positive, never of its own
  // when now plus the timeout is past what the clock can hold (see DeadlineAfter).
  template <class Rep, class Period>
  std::pair<Context, CancelFunc> WithTimeout(std::chrono::duration<Rep, Period> timeout) const;

  std::optional<Clock::time_point> Deadline() const;
  std::stop_token StopToken() const;
  // Why the context ended: Canceled, DeadlineExceeded, or no error while it is live.
  Err Error() const;
  bool Done() const { return static_cast<bool>(Error()); }

  // Sleeps for d unless the context ends first; returns false when it ended. A d past what the
  // clock can hold sleeps until the context ends.
  template <class Rep, class Period>
  bool SleepFor(std::chrono::duration<Rep, Period> d) const {
    return SleepUntil(DeadlineAfterNow(d));
  }

  struct Node;

 private:
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  template <class Rep, class Period>
  static std::optional<Clock::time_point> DeadlineAfterNow(std::chrono::duration<Rep, Period> d);
  // Sleeps until `until` (none: until the context ends); false when the context ended first.
  bool SleepUntil(std::optional<Clock::time_point> until) const;
  std::shared_ptr<const Node> node_;
};

namespace context {
// Sentinels, compared with errors::Is.
extern const Err Canceled;          // "context canceled"
extern const Err DeadlineExceeded;  // "context deadline exceeded"

// The point `d` after `now`, computed without overflow: `now` itself when d is not positive, any
// positive d however small ends after `now` (a duration finer than the clock's tick rounds up),
// and none when the point lies past what the clock can hold, which callers read as no deadline.
template <class Rep, class Period>
std::optional<Clock::time_point> DeadlineAfter(Clock::time_point now, std::chrono::duration<Rep, Period> d) {
  static_assert(std::is_integral_v<Rep> && std::is_signed_v<Rep>, "a timeout counts whole ticks");
  if (d <= d.zero()) return now;
  const Clock::duration room = Clock::time_point::max() - now;
  // Compared in the timeout's own unit when it is the coarser one (counted in 64 bits), so that
  // neither side has to be multiplied up; room rounded down keeps the comparison on the safe side.
  if constexpr (std::ratio_greater_equal_v<Period, Clock::period>) {
    using Wide = std::chrono::duration<std::int64_t, Period>;
    if (Wide(d.count()) > std::chrono::floor<Wide>(room)) return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(d);
  } else {
    const Clock::duration ticks = std::chrono::ceil<Clock::duration>(d);
    if (ticks > room) return std::nullopt;
    return now + ticks;
  }
}
}  // namespace context

template <class Rep, class Period>
std::optional<Clock::time_point> Context::DeadlineAfterNow(std::chrono::duration<Rep, Period> d) {
  return context::DeadlineAfter(Clock::now(), d);
}

template <class Rep, class Period>
std::pair<Context, CancelFunc> Context::WithTimeout(std::chrono::duration<Rep, Period> timeout) const {
  if (auto deadline = DeadlineAfterNow(timeout)) return WithDeadline(*deadline);
  return WithCancel();
}

}  // namespace norvanta
