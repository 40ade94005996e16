/*
 * Picks the level of a failure record from the context first and then from the error's causes. The
 * form without a logger passes the current default logger to the other.
 */
#include "platform/logs/failure.hpp"

#include "platform/result/result.hpp"

namespace norvanta::logs {

bool Cancelled(const Context& ctx, const Err& err) {
  // A context that ended for another reason doesn't decide; the error's causes do.
  if (const Err ended = ctx.Error(); ended && errors::Is(ended, context::Canceled)) return true;
  return errors::AnyAlongCauses(err, [](const Err& current) { return errors::Is(current, context::Canceled); });
}

void Failure(const Logger& log, const Context& ctx, const Err& err, std::string_view msg,
             std::initializer_list<Attr> attrs) {
  log.Log(ctx, Cancelled(ctx, err) ? Level::Info : Level::Error, msg, attrs);
}

void Failure(const Context& ctx, const Err& err, std::string_view msg, std::initializer_list<Attr> attrs) {
  Failure(Default(), ctx, err, msg, attrs);
}

}  // namespace norvanta::logs
