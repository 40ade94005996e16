#pragma once
// An outgoing HTTP request and its answer. Answers are read whole; the reading is bounded by the
// request's body cap.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/http/header.hpp"

namespace norvanta::http {

struct Request {
  std::string method = "GET";
  std::string url;
  Header header;
  std::string body;
  // Carries cancellation, the deadline and values such as the trace context and the caller's
  // address.
  Context ctx;
  // Largest answer body accepted; 0 means no bound. A longer body fails the exchange.
  size_t max_body_bytes = 0;
  // The body carries credentials (a password grant): the exchange never follows a redirect
  // to another origin, so they cannot be handed to a host the caller did not name.
  bool credentials_in_body = false;
  // When set, asked with the numeric address of the peer (the server or a proxy) before the
  // request is sent, also on a reused connection; false ends the exchange unsent.
  std::function<bool(std::string_view ip)> allow_peer;
};

struct Response {
  int status = 0;
  // The status as the server wrote it after the protocol version ("404 Not Found", "404 Gone"),
  // empty when the answer did not come from the wire.
  std::string status_line;
  Header header;
  std::string body;
  // Method and URL of the request that produced this answer (after any redirects).
  std::string request_method;
  std::string request_url;
};

// Redirect statuses an HTTP client may follow.
bool IsRedirect(int status);

}  // namespace norvanta::http
