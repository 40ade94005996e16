/*
 * Carries a callback inside a context, under a key private to this code, and runs it on request.
 */
#include "platform/context/caller_watch.hpp"

namespace norvanta::context {

namespace {

struct CallerWatchKeyTag {};
constexpr CallerWatchKeyTag kCallerWatchKeyTag{};
// The tag's address is the key's identity, keeping it apart from other keys named "caller_watch".
const ContextKey kCallerWatchKey{&kCallerWatchKeyTag, "caller_watch"};

}  // namespace

Context WithCallerWatch(const Context& ctx, std::function<void()> watch_now) {
  return ctx.WithValue(kCallerWatchKey, std::move(watch_now));
}

void WatchCallerNow(const Context& ctx) {
  if (const auto* watch_now = ctx.ValueAs<std::function<void()>>(kCallerWatchKey); watch_now && *watch_now) {
    (*watch_now)();
  }
}

}  // namespace norvanta::context
