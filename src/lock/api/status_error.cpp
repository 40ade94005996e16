/*
 * Turns an answer of status 400 or more into an error that callers can test by status, or into a
 * plain one when the body does not decode.
 */
#include "lock/api/status_error.hpp"

#include <fmt/format.h>

#include "lock/errors/error.hpp"
#include "platform/api/calls.hpp"
#include "platform/docapi/model.hpp"
#include "platform/errors/quoted_body.hpp"

namespace norvanta::lock::api {

Status statusCodeToError(const Context& ctx, const http::Response& response) {
  if (response.status < 400) return {};
  // The decoding outcome picks the error's type: only a decoded body gives an ApiError, so a 404
  // with an HTML page does not match IsStatusCode later.
  auto decoded = json::DecodeStrict<docapi::model::ErrorRepresentation>(response.body, memory::AllowanceOf(ctx));
  if (!decoded) {
    return Fail(fmt::format("error response from the server status: {}, body: {}", response.status,
                            norvanta::errors::QuotedBody(response.body)));
  }
  return Fail(errors::ApiError{response.status, decoded->Message,
                               norvanta::api::calls::ApiErrorCodeFor(response.status, decoded->Message),
                               tracing::legacy::GetTraceContext(ctx)});
}

}  // namespace norvanta::lock::api
