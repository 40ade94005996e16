#pragma once
// An outgoing HTTP request and its answer. Answers are read whole, or handed piece by piece to
// the request's sink; the reading is bounded by the request's body cap either way.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/http/header.hpp"
#include "platform/result/result.hpp"

namespace norvanta::http {

// A request body made while it is sent, for an upload too large to be copied: its length is
// known beforehand and its bytes are made in order, a buffer at a time. Each exchange of the
// request (a retry on a new connection, a redirect's) starts it afresh.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual std::uint64_t Size() const = 0;
  // Starts the body again from its first byte.
  virtual void Rewind() = 0;
  // Writes the next bytes into `buffer`, as many as fit: fewer only at the body's end, none there.
  virtual std::size_t Read(std::span<char> buffer) = 0;
};

// Takes the body of an answer piece by piece as it arrives; a failure ends the exchange.
using BodySink = std::function<Status(std::string_view piece)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Header header;
  std::string body;
  // Sent in place of `body` when set; copies of the request share it.
  std::shared_ptr<BodySource> body_source;
  // When set, the body of a successful (2xx) answer goes to it instead of into Response::body,
  // so no copy of it is held; the bodies of other answers are read as usual.
  BodySink body_sink;
  // Carries cancellation, the deadline and values such as the trace context and the caller's
  // address.
  Context ctx;
  // Largest answer body accepted; 0 means no bound. A longer body fails the exchange.
  size_t max_body_bytes = 0;
  // The answer is a service record: its body counts once against the documents' memory of the
  // request's context, and decoding it counts what that holds. Otherwise it is a document,
  // counted with the copies the engines make of it (memory/byte_budget.hpp).
  bool answer_is_record = false;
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
