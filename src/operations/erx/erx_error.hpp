#pragma once
// The structured errors of the prescription operations, carrying the request's trace.
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/error.hpp"
#include "platform/result/result.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::operations::erx {

inline Err ERxError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause = {}) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

// An Error "unable_to_process_input_file".
inline Err InputError(const Context& ctx, std::string message, Err cause = {}) {
  return ERxError(ctx, errors::codes::kUnableToProcessInputFile, std::move(message), std::move(cause));
}

}  // namespace norvanta::operations::erx
