#pragma once
// The status line of an answer as a server writes it ("404 Not Found").
#include <string>

namespace norvanta::api::oneshot {

std::string StatusLine(int status);

}  // namespace norvanta::api::oneshot
