#include "platform/docapi/status_error.hpp"

#include <fmt/format.h>

#include "platform/docapi/model.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/decode.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::docapi {

namespace {

// The body read as the service's error record: one JSON value (null or an object whose
// "message" is a text when present).
bool DecodeErrorBody(const std::string& body, model::ErrorRepresentation& out) {
  auto v = json::Decode(body);
  if (!v) return false;
  model::ErrorRepresentation decoded;
  if (!model::FromJson(*v, decoded)) return false;
  out = std::move(decoded);
  return true;
}

}  // namespace

Status statusCodeToError(const Context& ctx, const http::Response& response) {
  if (response.status < 400) return {};

  model::ErrorRepresentation decoded;
  bool isJson = DecodeErrorBody(response.body, decoded);

  errors::ApiErrorCode code = errors::api_codes::UnknownError;
  if (response.status == 400 && decoded.Message == "invalid jurisdiction") {
    code = errors::api_codes::InvalidJurisdiction;
  } else if (response.status == 401) {
    code = errors::api_codes::Unauthorized;
  } else if (response.status == 404) {
    code = errors::api_codes::NotFound;
  } else if (response.status == 409) {
    code = errors::api_codes::Conflict;
  }

  std::string message =
      isJson ? decoded.Message
             : fmt::format("error response from the server status: {}, body: {}", response.status, response.body);
  return Fail(errors::ApiError{response.status, std::move(message), code, tracing::GetTraceContext(ctx)});
}

}  // namespace norvanta::docapi
