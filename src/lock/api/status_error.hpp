#pragma once
// The mapping of the earlier document API's error answers.
#include "platform/context/context.hpp"
#include "platform/http/message.hpp"
#include "platform/result/result.hpp"

namespace norvanta::lock::api {

// No error below status 400. Otherwise, when the whole body is one JSON error record, the
// earlier module's ApiError (status, the body's "message", the code chosen from both, the
// older version's trace context of ctx); an empty or non-JSON body gives the plain error
// "error response from the server status: %d, body: %s". Nothing is logged.
Status statusCodeToError(const Context& ctx, const http::Response& response);

}  // namespace norvanta::lock::api
