#pragma once
// The structured errors that the archive client raises: each carries the trace context of the
// request context it was raised in.
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/error.hpp"
#include "platform/result/result.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::archive {

inline Err NewError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause = {}) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

}  // namespace norvanta::archive
