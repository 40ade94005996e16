/*
 * Gives the two error types their text and JSON forms and maps failed service calls to structured
 * errors. The forms come from shared templates, instantiated here so that the header gets by with
 * JSON forward declarations. HandleAPIError relies on the status lookup, which finds an ApiError
 * along the chain, whereas GetError and GetErrorCode look at the outermost error alone.
 */
#include "platform/errors/error.hpp"

#include "platform/errors/error_forms.hpp"

namespace norvanta::errors {

std::string Error::Text() const { return detail::ErrorText(*this); }
nlohmann::ordered_json Error::Json() const { return detail::ErrorJson(*this); }
void Error::WriteJson(nlohmann::ordered_json& out) const { out = Json(); }

std::string ApiError::Text() const { return detail::ApiErrorText(*this); }
nlohmann::ordered_json ApiError::Json() const { return detail::ApiErrorJson(*this); }
void ApiError::WriteJson(nlohmann::ordered_json& out) const { out = Json(); }

// Look up a status before this mapping: the original error moves into Cause, where the status
// lookup does not reach.
Err HandleAPIError(const Context& ctx, const Err& err, const ApiErrorFallback& fallback) {
  // This is -1 when the chain holds no ApiError, which leads on to the fallback.
  int status = GetStatusCodeFromError(err);
  tracing::TraceContext trace = tracing::GetTraceContext(ctx);
  if (status == 401) {
    return Error{codes::kUnauthorized, "You're unauthorized make sure you provide valid API key or token.", trace, err};
  }
  if (status == 403) {
    return Error{codes::kForbidden, "You aren't authorized to perform this operation.", trace, err};
  }
  // An empty std::function would throw if called. A mapped error is returned as the fallback built
  // it, with no cause or trace added.
  if (fallback) {
    if (Err mapped = fallback(err)) return mapped;
  }
  return Error{codes::kUnknownError, "Unfortunately something went wrong.", trace, err};
}

int GetStatusCodeFromError(const Err& err) {
  if (const ApiError* api = As<ApiError>(err)) return api->StatusCode;
  return -1;
}

std::optional<ApiError> GetApiError(const Err& err) {
  if (const ApiError* api = As<ApiError>(err)) return *api;
  return std::nullopt;
}

// Asking for -1 is true when err has no ApiError.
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
