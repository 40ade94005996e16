#pragma once
// The level of a request's failure in the log. A caller that leaves (resets or closes its
// connection, which also cancels its request) is not a failure of the server: that is an info
// record, so that callers cannot fill the log with errors. Nor is a request refused for the
// memory of documents, wherever the refusal reached it (the configuration's fetch included): a
// full room is the load of the moment, and the refusal has its record of its own. Every other
// failure is an error.
#include "platform/context/context.hpp"
#include "platform/logs/level.hpp"
#include "platform/result/result.hpp"

namespace norvanta::server {

// True when `err` came of the caller leaving: its connection failed under a read or a write, or
// the request's context `ctx` was cancelled (the caller went, or the server is stopping).
bool CallerLeft(const Context& ctx, const Err& err);

// Info when CallerLeft or the request was refused for memory, else Error.
logs::Level FailureLevel(const Context& ctx, const Err& err);

}  // namespace norvanta::server
