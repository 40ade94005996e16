#pragma once
// The request context every operation takes first: cancellation, an optional deadline and typed
// values (trace context, client address, ...). A Context is an immutable handle; deriving one
// never changes its parent, so contexts are shared between tasks freely.
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

#include "platform/errors/err.hpp"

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
  std::pair<Context, CancelFunc> WithTimeout(Clock::duration timeout) const;

  std::optional<Clock::time_point> Deadline() const;
  std::stop_token StopToken() const;
  // Why the context ended: Canceled, DeadlineExceeded, or no error while it is live.
  Err Error() const;
  bool Done() const { return static_cast<bool>(Error()); }

  // Sleeps for d unless the context ends first; returns false when it ended.
  bool SleepFor(Clock::duration d) const;

  struct Node;

 private:
  explicit Context(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

namespace context {
// Sentinels, compared with errors::Is.
extern const Err Canceled;          // "context canceled"
extern const Err DeadlineExceeded;  // "context deadline exceeded"
}  // namespace context

}  // namespace norvanta
