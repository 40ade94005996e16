#pragma once
// Crash recovery: an exception that unwinds the rest of the chain is logged as "An unexpected
// error occurred: <what>" and answered with 500 and that text as a JSON string; the server goes
// on serving. With `verbosity` below 1 a hint record tells how to see the stack; otherwise the
// stack of the failing request's task is written to standard error.
#include "server/handler.hpp"

namespace norvanta::server {

Middleware HandleError(int verbosity);

}  // namespace norvanta::server
