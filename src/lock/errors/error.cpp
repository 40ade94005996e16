/*
 * Gives both error types their text and JSON through helpers in the current errors' namespace, and
 * reads a status back out of an error by its type.
 */
#include "lock/errors/error.hpp"

#include "platform/errors/error_forms.hpp"

namespace norvanta::lock::errors {

std::string Error::Text() const { return norvanta::errors::detail::ErrorText(*this); }
nlohmann::ordered_json Error::Json() const { return norvanta::errors::detail::ErrorJson(*this); }
void Error::WriteJson(nlohmann::ordered_json& out) const { out = Json(); }

std::string ApiError::Text() const { return norvanta::errors::detail::ApiErrorText(*this); }
nlohmann::ordered_json ApiError::Json() const { return norvanta::errors::detail::ApiErrorJson(*this); }
void ApiError::WriteJson(nlohmann::ordered_json& out) const { out = Json(); }

std::optional<ApiError> GetApiError(const Err& err) {
  if (const ApiError* api = err.Get<ApiError>()) return *api;
  return std::nullopt;
}

// -1 is no HTTP status, so for an error of another type IsStatusCode is false whichever HTTP
// status is asked for.
int GetStatusCodeFromError(const Err& err) {
  if (const ApiError* api = err.Get<ApiError>()) return api->StatusCode;
  return -1;
}

bool IsStatusCode(const Err& err, int status) { return GetStatusCodeFromError(err) == status; }

}  // namespace norvanta::lock::errors
