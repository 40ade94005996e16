#pragma once
// The structured error answer of the Local API and the status it takes from the service.
#include "platform/result/result.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::server {

// Answers `err` as a structured error (error_code, message, trace, cause). With status 500 the
// status of the service failure found by upstreamAPIStatusCode replaces it when that is 400 or
// more, with the service's "Retry-After" where it gave one; any other status stays. An error
// that is itself an errors::Error is answered as it is; anything else (an Error wrapped in
// another error included) as the cause of a new Error "unknown_error" "Something went wrong"
// with the request's trace context.
Status errorResponse(const Request& request, Response& response, int status, const Err& err);

// The status of the first service failure along the chain of `err`, following the causes of
// errors::Error values (which the chain walk itself does not enter); -1 when there is none.
int upstreamAPIStatusCode(const Err& err);

// 400: an errors::Error as a structured error, anything else as its text in plain text.
Status badRequestResponse(const Request& request, Response& response, const Err& err);

}  // namespace norvanta::server
