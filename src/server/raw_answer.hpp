#pragma once
// Answers the listener writes itself, straight to a connection: the Date field's text, header
// field values made safe to write, and whole short answers (a refused request's framing, a
// connection over the cap).
#include <string>
#include <string_view>

namespace norvanta::server {

// The IMF-fixdate of now, for the Date field of answers.
std::string HttpDate();
// A header field value as it may be written: line breaks would start a field (or a body) of
// their own.
std::string FieldValue(std::string_view value);
// The answer to a request whose framing is refused, and to a connection over the cap.
std::string PlainAnswer(int status, std::string_view message, std::string_view extra_fields = {});

}  // namespace norvanta::server
