#pragma once
// The structured errors of registering and signing, each with the request's trace context.
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"
#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::cmds {

inline Err RegisterError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause = {}) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

// "unable_to_process_input_file", "Missing file content".
inline Err MissingFileContent(const Context& ctx) {
  return RegisterError(ctx, errors::codes::UnableToProcessInputFile, "Missing file content");
}

}  // namespace norvanta::cmds
