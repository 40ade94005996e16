#pragma once
// A request served for a caller that may leave: the server watches the caller only once the
// request has lasted a moment, and the request's context carries what starts that watch at once.
// Work that is about to wait outside the process (a call to the service) asks for it first, so a
// caller that leaves during the wait is noticed at once.
#include <functional>

#include "platform/context/context.hpp"

namespace norvanta::context {

// `ctx` with `watch_now`, which starts watching the caller of its request.
Context WithCallerWatch(const Context& ctx, std::function<void()> watch_now);
// Starts watching the caller of `ctx`'s request now, when it has one.
void WatchCallerNow(const Context& ctx);

}  // namespace norvanta::context
