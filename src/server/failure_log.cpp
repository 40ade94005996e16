/*
 * Grades a request's failure for the log, looking through nested causes for a departed caller
 * before asking whether the context was cancelled.
 */
#include "server/failure_log.hpp"

#include "platform/errors/error.hpp"
#include "platform/logs/failure.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

bool CallerLeft(const Context& ctx, const Err& err) {
  // The sentinel may sit beneath an errors::Error, so each cause is tested.
  if (errors::AnyAlongCauses(err, [](const Err& current) { return errors::Is(current, ErrCallerGone); })) return true;
  return logs::Cancelled(ctx, err);
}

logs::Level FailureLevel(const Context& ctx, const Err& err) {
  if (CallerLeft(ctx, err) || DocumentMemoryRefusal(err)) return logs::Level::Info;
  return logs::Level::Error;
}

}  // namespace norvanta::server
