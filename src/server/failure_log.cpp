
#include "server/failure_log.hpp"
#include "platform/errors/error.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

bool CallerLeft(const Context& ctx, const Err& err) {
  // A structured error keeps its cause out of the chain walk: causes are looked at in turn.
  for (Err current = err; current;) {
    if (errors::Is(current, ErrCallerGone)) return true;
    const auto* structured = errors::As<errors::Error>(current);
    if (structured == nullptr) break;
    current = structured->Cause;
  }
  const Err ended = ctx.Error();
  return ended && errors::Is(ended, context::Canceled);
}

logs::Level FailureLevel(const Context& ctx, const Err& err) {
  return CallerLeft(ctx, err) ? logs::Level::Info : logs::Level::Error;
}

}  // namespace norvanta::server
