#pragma once
// One HTTP/1.1 connection of the Local API's listener (listener.hpp), and the state the listener
// shares with its connections. A connection reads request headers on its strand (connection.cpp),
// serves each request on a thread of the worker pool, where the request's body is read straight
// from the socket (body_intake.cpp), writes the answers and keeps the connection alive.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"
#include "platform/http/header.hpp"
#include "server/chunked_body.hpp"
#include "server/http_error.hpp"
#include "server/listener.hpp"
#include "server/worker_pool.hpp"

namespace norvanta::server {

namespace listening {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

class Connection;

}  // namespace listening

struct Listener::State {
  ListenerOptions options;
  Exchange exchange;
  listening::WorkerPool workers;
  // The parent of every request's context: cancelled when a stop's grace period is over.
  Context base;
  CancelFunc cancel;

  std::mutex mu;
  bool stopping = false;
  std::unordered_map<const void*, std::weak_ptr<listening::Connection>> connections;
  std::atomic<std::size_t> open{0};
  std::atomic<std::int64_t> last_refusal_log{0};

  // Declared last, so that it ends first: handlers it still holds release their connections
  // while the registry above is alive.
  listening::net::io_context io;
  std::optional<listening::net::executor_work_guard<listening::net::io_context::executor_type>> work;
  listening::tcp::acceptor acceptor{listening::net::make_strand(io)};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;

  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }
};

namespace listening {

using State = Listener::State;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(State& state, tcp::socket socket);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // On the connection's strand.
  void ReadHeader();

  // From any thread: ends the connection at once. While its request thread may be reading the
  // socket, the socket is only shut down (which wakes the reader); the request's end closes it.
  void Close();

  bool Serving() const { return serving_; }
  auto Executor() { return stream_.get_executor(); }

  // The body stream of the request being served (a request thread). The body is read on this
  // thread straight from the socket, in reads as large as the caller's buffer: no hand-off to the
  // connection's strand per read.
  Result<std::size_t> ReadBody(char* out, std::size_t size);

  Status BeginAnswer(int status, const http::Header& header, std::optional<std::uint64_t> length, bool head);

  Status WriteBody(const char* data, std::size_t size);

  Status FinishAnswer();

  void Abort();

 private:
  // The body has been read to its end: from now on a caller that goes away cancels the request.
  Result<std::size_t> EndOfBody();

  // Up to `size` data bytes: what is staged first, then straight from the socket.
  Result<std::size_t> ReadData(char* out, std::size_t size);

  // One read of the socket on the request thread, waiting while the body keeps its minimum rate.
  Result<std::size_t> Receive(char* out, std::size_t size);

  // On the strand: waits for the caller's side of the connection while its request is served. An
  // end or a reset means the caller has gone: the request's context is cancelled, so the service
  // call and the engine stop and the thread and the connection's slot are freed. Bytes of a next
  // request end the watch.
  void StartWatching();

  void Watch(std::uint64_t round);

  // On the strand, before the connection reads again.
  void StopWatching();

  // Runs an asynchronous operation on the connection's strand and waits for its end; for the
  // request thread, which writes while its handler runs.
  template <class Initiate>
  ErrorCode Await(Initiate initiate) {
    auto done = std::make_shared<std::promise<ErrorCode>>();
    std::future<ErrorCode> result = done->get_future();
    net::dispatch(stream_.get_executor(),
                  [&initiate, done] { initiate([done](ErrorCode ec, std::size_t) { done->set_value(ec); }); });
    return result.get();
  }

  template <class Buffers>
  Status WriteBuffers(const Buffers& buffers) {
    const ErrorCode ec = Await([this, &buffers](auto done) {
      stream_.expires_after(state_.options.IdleTimeout);
      net::async_write(stream_, buffers, std::move(done));
    });
    if (ec) {
      broken_ = true;
      return Fail(Err::Wrapped("write answer: connection failed", ErrCallerGone));
    }
    return {};
  }

  void OnHeader(ErrorCode ec);

  // A request thread: builds the request, runs the exchange, then hands the connection back to
  // the strand (AfterServe), which reads the next request or ends the connection.
  void Serve();
  void AfterServe();

  // Framing that two readers could read apart is refused before anything of the body is read,
  // and the connection ends with the answer: whatever follows could be read as a request.
  void Refuse(const std::string& reason, int status = 400);

  // On the strand: the end of the sending side, then a short discard of what still comes.
  void Linger();

  void Discard();

  State& state_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  // The body of the request being served, made anew for each request.
  struct BodyIntake {
    std::optional<ChunkedDecoder> chunks;  // its chunk framing, or
    std::uint64_t length_left = 0;         // the bytes its length leaves
    bool done = true;
    bool framing_failed = false;
    // The minimum rate: the deadline of the current window of kRateWindowBytes.
    bool window_started = false;
    std::chrono::steady_clock::time_point window_end;
    std::size_t window_bytes = 0;
  };
  BodyIntake body_;
  // Cancels the context of the request being served.
  CancelFunc cancel_request_;
  bool watching_ = false;  // on the strand
  std::uint64_t watch_round_ = 0;
  std::string peer_;
  std::string refusal_;
  std::string pending_;              // an answer's header not yet sent
  std::unique_ptr<char[]> discard_;  // only while lingering
  std::size_t discarded_ = 0;
  std::atomic<bool> serving_ = false;
  bool continue_due_ = false;
  bool close_after_ = false;
  bool broken_ = false;
  bool chunked_ = false;
  bool head_ = false;
  bool http10_ = false;
};

}  // namespace listening
}  // namespace norvanta::server
