#pragma once
// The errors of the earlier document module. They have the fields, texts and JSON keys of the
// current errors::Error and errors::ApiError but are types of their own, so a test for the
// current types does not match them, and their trace is the older version's trace context.
//
// Unlike the current helpers, GetApiError, GetStatusCodeFromError and IsStatusCode look at
// the error itself only: an error that wraps an ApiError does not count.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/errors/error_code.hpp"
#include "platform/result/result.hpp"
#include "platform/tracing/legacy/trace_context.hpp"

namespace norvanta::lock::errors {

using ErrorCode = norvanta::errors::ErrorCode;
using ApiErrorCode = norvanta::errors::ApiErrorCode;

struct Error {
  ErrorCode Code;
  std::string Message;
  tracing::legacy::TraceContext Trace;
  Err Cause;  // empty: no cause

  // "<trace> code: message", then " caused by " and the cause's text when there is a cause.
  std::string Text() const;
  // {"error_code","message","trace":{4 keys},"cause"?}.
  nlohmann::ordered_json Json() const;
  void WriteJson(nlohmann::ordered_json& out) const;
};

struct ApiError {
  int StatusCode = 0;
  std::string Message;
  ApiErrorCode Code;
  tracing::legacy::TraceContext Trace;

  // "<trace> code: message status=%d".
  std::string Text() const;
  // {"StatusCode","Message","Code","Trace":{4 keys}}.
  nlohmann::ordered_json Json() const;
  void WriteJson(nlohmann::ordered_json& out) const;
};

// The ApiError when err itself is one (no walk).
std::optional<ApiError> GetApiError(const Err& err);
// Its StatusCode, or -1.
int GetStatusCodeFromError(const Err& err);
bool IsStatusCode(const Err& err, int status);

}  // namespace norvanta::lock::errors
