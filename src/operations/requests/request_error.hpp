#pragma once
// The structured errors that the request operations raise, each with the trace context of the
// request context it was raised in.
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/error.hpp"
#include "platform/result/result.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::operations::requests {

inline Err RequestError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause = {}) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

// A document without the system's metadata where the caller refused preparation.
inline Err UnprocessedFileError(const Context& ctx) {
  return RequestError(ctx, errors::codes::kUnprocessedFile, "Please provide processed file");
}

}  // namespace norvanta::operations::requests
