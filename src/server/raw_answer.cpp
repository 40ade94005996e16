/*
 * Builds complete HTTP/1.1 answers as one string, so that a caller can write them to a socket
 * without a Response. PlainAnswer wraps the message in a JSON body, and takes the date from
 * HttpDate and the trace field from the context it is given.
 */
#include "server/raw_answer.hpp"

#include <ctime>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "platform/http/status_text.hpp"
#include "platform/tracing/request.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::server {

std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  const std::size_t size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, size);
}

std::string FieldValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    // Replaced one for one, so the length stays: CR LF becomes two spaces.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

Context AnswerTrace(const std::optional<std::string>& incoming_traceparent) {
  auto traced = tracing::SetTraceContextForRequest(Context(), [&](std::string_view) { return incoming_traceparent; });
  return traced ? *traced : Context();
}

// `extra_fields` goes in as it is, right before "Connection", so each field in it must end with
// its own CRLF.
std::string PlainAnswer(int status, std::string_view message, std::string_view extra_fields, const Context& trace) {
  // Invalid UTF-8 in the message is replaced; dump's default handler would throw.
  const std::string body = fmt::format(
      "{{\"message\":{}}}\n", nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  const std::string traceparent = tracing::GetTraceParent(trace);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n{}{}Connection: "
      "close\r\n\r\n{}",
      status, http::StatusText(status), HttpDate(), body.size(),
      traceparent.empty() ? std::string() : "traceparent: " + FieldValue(traceparent) + "\r\n", extra_fields, body);
}

}  // namespace norvanta::server
