#pragma once
// Answers the listener writes itself, straight to a connection: the Date field's text, header
// field values made safe to write, and whole short answers (a refused request's framing, a
// connection over the cap).
#include <optional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"

namespace norvanta::server {

// The IMF-fixdate of now, for the Date field of answers.
std::string HttpDate();
// A header field value as it may be written: line breaks would start a field (or a body) of
// their own.
std::string FieldValue(std::string_view value);
// The trace of an answer the server makes itself: the caller's where `incoming_traceparent` is a
// valid one, else a new trace (none when no trace can be made). Its records carry it too.
Context AnswerTrace(const std::optional<std::string>& incoming_traceparent);
// The answer to a request whose framing is refused, to a connection over the cap, and to a
// request the server ends itself (a stop). It carries a `traceparent` as every other answer
// does: that of `trace` (AnswerTrace, or the request's own).
std::string PlainAnswer(int status, std::string_view message, std::string_view extra_fields, const Context& trace);

}  // namespace norvanta::server
