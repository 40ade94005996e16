#include "platform/errors/error.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace norvanta::errors {

std::string Error::Text() const {
  std::string text = fmt::format("<{}> {}: {}", Trace.String(), Code, Message);
  if (Cause) {
    text += " caused by ";
    text += Cause.Text();
  }
  return text;
}

nlohmann::ordered_json Error::Json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["error_code"] = Code;
  j["message"] = Message;
  j["trace"] = Trace.Json();
  if (Cause) j["cause"] = Cause.Json();
  return j;
}

std::string ApiError::Text() const {
  return fmt::format("<{}> {}: {} status={}", Trace.String(), Code, Message, StatusCode);
}

void Error::WriteJson(nlohmann::ordered_json& out) const { out = Json(); }
void ApiError::WriteJson(nlohmann::ordered_json& out) const { out = Json(); }

nlohmann::ordered_json ApiError::Json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["StatusCode"] = StatusCode;
  j["Message"] = Message;
  j["Code"] = Code;
  j["Trace"] = Trace.Json();
  return j;
}

Err HandleAPIError(const Context& ctx, const Err& err, const ApiErrorFallback& fallback) {
  int status = GetStatusCodeFromError(err);
  tracing::TraceContext trace = tracing::GetTraceContext(ctx);
  if (status == 401) {
    return Error{codes::Unauthorized, "You're unauthorized make sure you provide valid API key or token.", trace, err};
  }
  if (status == 403) {
    return Error{codes::Forbidden, "You aren't authorized to perform this operation.", trace, err};
  }
  if (fallback) {
    if (Err mapped = fallback(err)) return mapped;
  }
  return Error{codes::UnknownError, "Unfortunately something went wrong.", trace, err};
}

int GetStatusCodeFromError(const Err& err) {
  if (const ApiError* api = As<ApiError>(err)) return api->StatusCode;
  return -1;
}

std::optional<ApiError> GetApiError(const Err& err) {
  if (const ApiError* api = As<ApiError>(err)) return *api;
  return std::nullopt;
}

bool IsStatusCode(const Err& err, int status) { return GetStatusCodeFromError(err) == status; }

std::optional<Error> GetError(const Err& err) {
  if (const Error* e = err.Get<Error>()) return *e;
  return std::nullopt;
}

ErrorCode GetErrorCode(const Err& err) {
  if (const Error* e = err.Get<Error>()) return e->Code;
  return {};
}

}  // namespace norvanta::errors
