/*
 * Turns an HTTP status code into its number and reason phrase through a fixed switch, with the
 * bare number for codes that the switch doesn't list.
 */
#include "platform/api/oneshot/status_line.hpp"

#include <string_view>

#include <fmt/format.h>

namespace norvanta::api::oneshot {

namespace {

// The views point at string literals, so they stay valid after the return. An empty view means
// that the code is not listed, so a listed code must have a non-empty phrase.
std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

}  // namespace

std::string StatusLine(int status) {
  std::string_view reason = ReasonPhrase(status);
  // Without this case an unlisted code would end in a stray space. So 404 gives "404 Not Found",
  // while 418, which is not in the switch, gives just "418".
  if (reason.empty()) return fmt::format("{}", status);
  return fmt::format("{} {}", status, reason);
}

}  // namespace norvanta::api::oneshot
