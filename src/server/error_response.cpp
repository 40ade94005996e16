#include "server/error_response.hpp"

#include <nlohmann/json.hpp>

#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

int upstreamAPIStatusCode(const Err& err) {
  for (Err current = err; current;) {
    if (const int status = errors::GetStatusCodeFromError(current); status != -1) return status;
    const auto* structured = current.Get<errors::Error>();
    if (structured == nullptr) break;
    current = structured->Cause;
  }
  return -1;
}

Status errorResponse(const Request& request, Response& response, int status, const Err& err) {
  if (const auto memory = DocumentMemoryRefusal(err)) {
    status = memory->Status;
    if (memory->RetryAfter > 0) response.Headers().Set("Retry-After", std::to_string(memory->RetryAfter));
  } else if (status == 500) {
    if (const int upstream = upstreamAPIStatusCode(err); upstream >= 400) status = upstream;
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
  if (err.Get<errors::Error>() != nullptr || DocumentMemoryRefusal(err)) {
    return errorResponse(request, response, 400, err);
  }
  return Text(response, 400, err.Text());
}

}  // namespace norvanta::server
