#pragma once
// The record of a failure. Work that was cancelled (its caller left, or the program is stopping)
// failed for that reason alone: an info record, so that callers who leave cannot fill the log
// with errors. Every other failure is an error record.
#include <initializer_list>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/logs/attr.hpp"
#include "platform/logs/logger.hpp"
#include "platform/result/result.hpp"

namespace norvanta::logs {

// True when `err` came of a cancellation: `ctx` was cancelled, or `err` carries
// context::Canceled along its causes.
bool Cancelled(const Context& ctx, const Err& err);

// Logs `msg` with `attrs` (which name the error themselves) through `log`: at info level when
// Cancelled, else as an error.
void Failure(const Logger& log, const Context& ctx, const Err& err, std::string_view msg,
             std::initializer_list<Attr> attrs = {});
// The same through the default logger.
void Failure(const Context& ctx, const Err& err, std::string_view msg, std::initializer_list<Attr> attrs = {});

}  // namespace norvanta::logs
