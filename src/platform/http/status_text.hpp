#pragma once
// The reason phrases of HTTP status codes.
#include <string_view>

namespace norvanta::http {

// The reason phrase of a status ("Not Found" for 404); empty for a status without one.
std::string_view StatusText(int status);

}  // namespace norvanta::http
