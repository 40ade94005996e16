#pragma once
// Mapping of the document-side API's error answers.
#include "platform/context/context.hpp"
#include "platform/http/message.hpp"
#include "platform/result/result.hpp"

namespace norvanta::docapi {

// No error for a status below 400. Otherwise an ApiError with the status, the trace of ctx and
// a code chosen from the status and the body's "message": when the body decodes as the JSON
// error record, its message; else (an empty or non-JSON body) the message
// "error response from the server status: %d, body: %s". Nothing is logged.
Status statusCodeToError(const Context& ctx, const http::Response& response);

}  // namespace norvanta::docapi
