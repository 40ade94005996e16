#pragma once
// The answers that the document routes share for an uploaded body that cannot be read and for a
// failed operation.
#include <istream>
#include <string_view>

#include "platform/result/result.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::server {

// Answers a body that could not be read: 400 with "unable to process file" for the read error
// "invalid argument", else 400 with the error's text, both as plain text. A body over the size
// limit is handed back unanswered, so that the framework answers 413.
Status AnswerUnreadableBody(Response& response, const Err& err);

// Answers a failed operation: 401 with the error's text as a JSON string when the service
// answered 401 along its chain, else `status` with the text as plain text.
Status AnswerOperationFailure(const Request& request, Response& response, const Err& err, int status = 400);

// Answers 200 with an operation's resulting document (none: an empty body): sent from where
// it lies when it is held in memory, else read whole first. A failed read answers
// `read_failure_status` with its text.
Status AnswerDocument(const Request& request, Response& response, std::string_view content_type, std::istream* document,
                      int read_failure_status = 400);

}  // namespace norvanta::server
