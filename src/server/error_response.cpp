/*
 * Turns a failed request's error into its answer, choosing the status before the body. A refusal
 * for memory decides the status first, then a service failure found along the causes, then the
 * caller's own choice. badRequestResponse hands structured errors and memory refusals to
 * errorResponse and answers the rest as plain text.
 */
#include "server/error_response.hpp"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

namespace {

// The first service failure along the chain of `err`, following the causes of errors::Error
// values (which the chain walk itself does not enter).
std::optional<errors::ApiError> UpstreamFailure(const Err& err) {
  // The outermost failure wins, since a cause is entered only when `current` yields none; an empty
  // cause ends the walk.
  for (Err current = err; current;) {
    if (auto failure = errors::GetApiError(current)) return failure;
    const auto* structured = current.Get<errors::Error>();
    if (structured == nullptr) break;
    current = structured->Cause;
  }
  return std::nullopt;
}

}  // namespace

int upstreamAPIStatusCode(const Err& err) {
  const std::optional<errors::ApiError> failure = UpstreamFailure(err);
  return failure ? failure->StatusCode : -1;
}

Status errorResponse(const Request& request, Response& response, int status, const Err& err) {
  if (const auto memory = DocumentMemoryRefusal(err)) {
    status = memory->Status;
    if (memory->RetryAfter > 0) response.Headers().Set("Retry-After", std::to_string(memory->RetryAfter));
  } else if (status == 500) {
    // A service's 404 replaces the 500, while a 302 leaves it, as a status below 400 would not
    // report a failure.
    if (const auto failure = UpstreamFailure(err); failure && failure->StatusCode >= 400) {
      status = failure->StatusCode;
      // The service's word on when to come back goes with its status.
      if (!failure->RetryAfter.empty()) response.Headers().Set("Retry-After", failure->RetryAfter);
    }
  }
  errors::Error body;
  if (const auto* structured = err.Get<errors::Error>()) {
    body = *structured;
  } else {
    body = errors::Error{errors::codes::kUnknownError, "Something went wrong",
                         tracing::GetTraceContext(request.context()), err};
  }
  return Json(request, response, status, body.Json());
}

Status badRequestResponse(const Request& request, Response& response, const Err& err) {
  // As plain text a memory refusal would go out as 400; errorResponse gives it 413 or 503 instead.
  if (err.Get<errors::Error>() != nullptr || DocumentMemoryRefusal(err)) {
    return errorResponse(request, response, 400, err);
  }
  return Text(response, 400, err.Text());
}

}  // namespace norvanta::server
