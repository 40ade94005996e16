#pragma once
// The reason phrases of HTTP status codes.
#include <string>
#include <string_view>

#include "platform/http/message.hpp"

namespace norvanta::http {

// The reason phrase of a status ("Not Found" for 404); empty for a status without one.
std::string_view StatusText(int status);

// The status line of an answer, code and reason: as the server wrote it ("404 Gone Fishing");
// when the server wrote no reason (HTTP/2 writes none) or the answer did not come from the wire,
// the code with its standard reason phrase ("404 Not Found"), or the code alone when it has
// none.
std::string StatusLine(const Response& response);

}  // namespace norvanta::http
