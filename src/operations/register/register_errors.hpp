#pragma once
// The structured errors of registering and signing, each with the request's trace context.
#include <string>

#include "operations/service/missing_file_content.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/error.hpp"
#include "platform/result/result.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::operations {

inline Err RegisterError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause = {}) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

}  // namespace norvanta::operations
