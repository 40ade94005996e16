#pragma once
// The structured error of the system and the error of a failed service call.
// Both are plain value types usable in the Err chain:
//
//   return Fail(errors::Error{errors::codes::MissingParameter, "file is required",
//                             tracing::GetTraceContext(ctx)});
//   Err e = errors::ApiError{401, "bad token", errors::api_codes::Unauthorized, tc};
//
// An Error does not expose its Cause to the chain walk (no Unwrap): errors::As and
// GetStatusCodeFromError stop at an Error.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/context/context.hpp"
#include "platform/errors/error_code.hpp"
#include "platform/result/result.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::errors {

struct Error {
  ErrorCode Code;
  std::string Message;
  tracing::TraceContext Trace;
  Err Cause;  // empty: no cause

  // An Error keeps its Cause out of the chain walk; errors::AnyAlongCauses follows it from here.
  const Err& KeptCause() const { return Cause; }

  // "<trace> code: message", then " caused by " and the cause's text when there is a cause.
  std::string Text() const;
  // {"error_code","message","trace":{4 keys},"cause"?}: "cause" left out when there is none,
  // else the cause's own JSON (an Error's object, an ApiError's object, {} for a message).
  nlohmann::ordered_json Json() const;
  void WriteJson(nlohmann::ordered_json& out) const;
};

struct ApiError {
  int StatusCode = 0;
  std::string Message;
  ApiErrorCode Code;
  tracing::TraceContext Trace;
  // The service's "Retry-After" ("" when it gave none), passed on where its status is; not part
  // of the error's text or JSON.
  std::string RetryAfter = {};

  // "<trace> code: message status=%d".
  std::string Text() const;
  // {"StatusCode","Message","Code","Trace":{4 keys}}.
  nlohmann::ordered_json Json() const;
  void WriteJson(nlohmann::ordered_json& out) const;
};

// Maps statuses found in err (a caller's mapping of further statuses) to an error; returns an
// empty Err to let HandleAPIError answer "unknown_error".
using ApiErrorFallback = std::function<Err(const Err&)>;

// Turns the error of a service call into an Error: 401 "unauthorized", 403 "forbidden" (the
// fallback is not consulted), else the fallback's error when it gives one, else
// "unknown_error". The new Error has Cause = err and the trace context of ctx.
Err HandleAPIError(const Context& ctx, const Err& err, const ApiErrorFallback& fallback = nullptr);

// The StatusCode of the first ApiError in the chain of err, or -1.
int GetStatusCodeFromError(const Err& err);
// The first ApiError in the chain of err.
std::optional<ApiError> GetApiError(const Err& err);
bool IsStatusCode(const Err& err, int status);
// err itself when it is an Error (no walk).
std::optional<Error> GetError(const Err& err);
// The code of GetError(err), or "".
ErrorCode GetErrorCode(const Err& err);

}  // namespace norvanta::errors
