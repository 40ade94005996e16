#include "platform/docapi/status_error.hpp"

#include <fmt/format.h>

#include "platform/api/calls.hpp"
#include "platform/docapi/model.hpp"
#include "platform/errors/error.hpp"
#include "platform/errors/quoted_body.hpp"
#include "platform/http/header.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::docapi {

Status statusCodeToError(const Context& ctx, const http::Response& response) {
  if (response.status < 400) return {};

  // The body read as the service's error record: one JSON value (null or an object whose
  // "message" is a text when present).
  auto decoded = json::DecodeStrict<model::ErrorRepresentation>(response.body, memory::AllowanceOf(ctx));
  std::string message = decoded ? decoded->Message : std::string();
  errors::ApiErrorCode code = api::calls::ApiErrorCodeFor(response.status, message);
  if (!decoded) {
    message = fmt::format("error response from the server status: {}, body: {}", response.status,
                          errors::QuotedBody(response.body));
  }
  return Fail(errors::ApiError{response.status, std::move(message), code, tracing::GetTraceContext(ctx),
                               http::RetryAfter(response.header)});
}

}  // namespace norvanta::docapi
