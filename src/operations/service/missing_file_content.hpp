#pragma once
// The failure of an operation that needs a document and was given none.
#include "platform/context/context.hpp"
#include "platform/errors/error.hpp"
#include "platform/result/result.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::operations {

// "unable_to_process_input_file" "Missing file content", with the request's trace context.
inline Err MissingFileContent(const Context& ctx) {
  return errors::Error{
      errors::codes::kUnableToProcessInputFile, "Missing file content", tracing::GetTraceContext(ctx), {}};
}

}  // namespace norvanta::operations
