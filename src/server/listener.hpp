#pragma once
// The Local API's HTTP/1.1 connections: accepting, reading request headers and bodies, writing
// answers, keep-alive. The I/O is asynchronous, so a connection costs a thread only while its
// request is being served; slow or silent callers wait on timers, not on threads:
//
// - the request header (from the connection's first byte, or from the previous answer on a
//   kept-alive connection) must arrive within the header deadline;
// - a body must keep the least pace (pace_window.hpp): the idle deadline starts anew only after
//   each 64 KiB of it; the caller must take its answer at the same pace;
// - beyond the connection cap a new connection gets 503 and is closed at once;
// - framing that two readers could read apart (RFC 9112 sections 3.2, 6 and 7.1) is refused with
//   400 and the connection closed: a length with a transfer coding, lengths that differ, a
//   transfer coding other than a final chunked or in HTTP/1.0, a missing, doubled or invalid Host,
//   a bad or overflowing chunk size, a header, chunk extension or trailer section over its bound.
//
// The body is read on the request's thread, straight from the socket into the reader's buffer.
// A caller that closes or half-closes its connection while its request is served cancels the
// request's context (departure_watch.hpp).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/result/result.hpp"

namespace norvanta::server {

class Request;
class Response;

struct ListenerOptions {
  std::string Host;  // "" listens on every interface
  std::uint16_t Port = 0;
  std::chrono::milliseconds HeaderTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds IdleTimeout = std::chrono::seconds(60);
  std::size_t MaxConnections = 4096;
  std::uint64_t MaxBodyBytes = 0;
  std::size_t MaxHeaderBytes = 64 * 1024;
  // How long a request runs before its caller is watched for leaving (at once when it starts to
  // wait on the service); a request that ends sooner pays nothing for the watch.
  std::chrono::milliseconds WatchCallerAfter = std::chrono::milliseconds(50);
  // Runs on a request's thread before it begins serving the request (tests hold a thread there).
  std::function<void()> BeforeServing;
};

// Serves one request: runs on a thread of its own and may block (signing waits on the service).
using Exchange = std::function<void(Request&, Response&)>;

// How long a stop waits, once the requests left after its grace were ended, for their threads
// and connections to end (a connection lingers up to 2 s after an answer to a body it did not
// read to its end), and cuts what is left half a second before it is over.
inline constexpr std::chrono::milliseconds kStopWait = std::chrono::seconds(3);

// What a stop left behind.
struct StopOutcome {
  // Requests still ran when the stop gave up waiting for them. They may run on: what they use
  // (the listener's state, the server's routes) is kept for the rest of the process and never
  // destroyed, and the process should end without running destructors (std::quick_exit).
  bool abandoned = false;
  // How many ran when the stop gave up, for the record.
  std::size_t running = 0;
};

class Listener {
 public:
  // Binds the address and starts accepting. Fails when the port is taken or the address cannot
  // be used.
  static Result<std::unique_ptr<Listener>> Open(const ListenerOptions& options, Exchange exchange);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t Port() const;
  // Stops accepting (new connections are refused at once) and ends the connections that serve no
  // request (503 to a caller that has sent any of one); requests being served get up to `grace`
  // to finish. Those left are then ended: answered 503 where their answer has not begun (also a
  // request whose thread had not begun serving it), their contexts cancelled, an answer that
  // waits on its caller cut. Their answers go out until shortly before `wait` is over; the
  // connections left then are cut (reset), which ends any request blocked on one. Returns once
  // every request's thread has ended and every thread of the listener is joined, and at the
  // latest when `wait` is over, with what had not ended abandoned. Every 503 of a stop carries
  // "Retry-After". Later calls return at once.
  StopOutcome Stop(std::chrono::milliseconds grace, std::chrono::milliseconds wait = kStopWait);

  struct State;

 private:
  explicit Listener(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace norvanta::server
