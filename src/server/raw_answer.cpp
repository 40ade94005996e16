#include "server/raw_answer.hpp"

#include <ctime>

#include <fmt/core.h>

#include "platform/http/status_text.hpp"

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
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string PlainAnswer(int status, std::string_view message, std::string_view extra_fields) {
  const std::string body = fmt::format("{{\"message\":\"{}\"}}\n", message);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n{}Connection: "
      "close\r\n\r\n{}",
      status, http::StatusText(status), HttpDate(), body.size(), extra_fields, body);
}

}  // namespace norvanta::server
