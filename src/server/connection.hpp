#pragma once
// One HTTP/1.1 connection of the Local API's listener (listener.hpp), and the state the listener
// shares with its connections. A connection reads request headers on its strand (connection.cpp),
// serves each request on a thread of the worker pool, where the request's body is read straight
// from the socket (body_intake.cpp), writes the answers and keeps the connection alive.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/context/context.hpp"
#include "platform/http/header.hpp"
#include "platform/result/result.hpp"
#include "server/chunked_body.hpp"
#include "server/departure_watch.hpp"
#include "server/http_error.hpp"
#include "server/listener.hpp"
#include "server/pace_window.hpp"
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
  listening::DepartureWatch departures;
  // The parent of every request's context: cancelled when a stop's grace period is over.
  Context base;
  CancelFunc cancel;

  std::mutex mu;
  bool stopping = false;
  // The stop's grace is over: a request whose thread begins serving it now is answered 503.
  std::atomic<bool> ending{false};
  std::unordered_map<const void*, std::weak_ptr<listening::Connection>> connections;
  std::atomic<std::size_t> open{0};
  std::atomic<std::int64_t> last_refusal_log{0};

  // Declared last, so that it ends first: handlers it still holds release their connections
  // while the registry above is alive.
  listening::net::io_context io;
  std::optional<listening::net::executor_work_guard<listening::net::io_context::executor_type>> work;
  listening::tcp::acceptor acceptor{listening::net::make_strand(io)};
  std::vector<std::thread> threads;
  // The I/O threads still running, so that a stop can wait for them with a deadline.
  std::mutex io_mu;
  std::condition_variable io_ended;
  std::size_t io_running = 0;
  std::uint16_t port = 0;

  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }
};

namespace listening {

using State = Listener::State;

// After an answer to a request whose body was not read to its end, what the caller still sends
// is discarded for a short while before the connection closes: closing at once, with data
// unread, would reset the connection and could destroy the answer before the caller read it.
inline constexpr auto kLingerTime = std::chrono::seconds(2);
// When a caller that a stopping server answered 503 may come back: a restarted server listens
// again within a few seconds.
inline constexpr std::string_view kStoppingRetryAfter = "Retry-After: 5\r\n";
// Why an answer was not completed, in its record: the caller took it below the least pace, or
// ended its side of the connection.
static_assert(kPaceFloorBytes == 64 * 1024);
inline constexpr std::string_view kBelowThePace = "it took less than 64 KiB within the idle time";
inline constexpr std::string_view kDeparted = "it ended its side of the connection";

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
  // What the caller has not taken of what was sent is dropped with a reset, as Cut does: no
  // socket closes with bytes still queued.
  void Close();
  // As Close, but what the connection has not sent is dropped and the caller is reset (a close
  // with SO_LINGER 0), so that no socket is left holding its queue for a caller that does not
  // take it: for a caller cut for its pace, one that left, and what a stop cuts. `done`, if
  // any, runs on the strand once the cut is made.
  void Cut(std::function<void()> done = {});
  // As Cut, made on the calling thread: only once no thread runs the connection's handlers (the
  // listener's threads have ended).
  void CutHere() { End(true); }

  bool Serving() const { return serving_; }
  // From any thread, when the server stops: a connection that is not serving a request ends;
  // a caller that has sent (part of) a request gets 503 first.
  void EndUnserved();
  auto Executor() { return stream_.get_executor(); }

  // The number of the request being served, for Preempt.
  std::uint64_t Serial() const { return serial_.load(); }
  // From any thread: ends request `serial` (nothing when another is served by now) for the
  // server's own reason `why`: the request's context is cancelled, a body read under way returns
  // at once, and unless its answer has begun the connection answers `status` itself (with
  // `fields`, whole header lines, and `message`, the status's reason phrase where empty) and ends
  // after it; the handler's answer then goes nowhere. A stopping server and a request refused
  // for the documents' memory end requests this way.
  void Preempt(std::uint64_t serial, int status, std::string_view fields, const Err& why,
               std::string_view message = {});
  // From any thread, when a stop's grace is over: ends the request being served as Preempt does
  // (503 where its answer has not begun), and an answer that waits on its caller is cut at once
  // (Cut), as is any later write of the request's that the socket does not take at once.
  void EndForStop();

  // The body stream of the request being served (a request thread). The body is read on this
  // thread straight from the socket, in reads as large as the caller's buffer: no hand-off to the
  // connection's strand per read.
  Result<std::size_t> ReadBody(char* out, std::size_t size);

  Status BeginAnswer(int status, const http::Header& header, std::optional<std::uint64_t> length, bool head);

  Status WriteBody(const char* data, std::size_t size);

  Status FinishAnswer();

  void Abort();

 private:
  // Who answers the request being served.
  enum AnswerState : int { kUnanswered, kHandlerAnswers, kPreempted };

  // On the strand: Close, or Cut when `reset`.
  void End(bool reset);

  // The body has been read to its end.
  Result<std::size_t> EndOfBody();

  // Up to `size` data bytes: what is staged first, then straight from the socket.
  Result<std::size_t> ReadData(char* out, std::size_t size);

  // One read of the socket on the request thread, waiting while the body keeps its minimum rate
  // and the request is not cancelled.
  Result<std::size_t> Receive(char* out, std::size_t size);

  // Why a body read ends when the request was cancelled.
  Err Interrupted();

  // Cancels the request being served (from any thread).
  void CancelRequest();
  // The departure watch saw the caller of the request being served leave (from any thread).
  bool CallerLeft() const { return caller_left_->load() == serial_.load(); }

  // Runs an asynchronous operation on the connection's strand and waits for its end; for the
  // request thread, which writes while its handler runs.
  template <class Initiate>
  ErrorCode Await(Initiate initiate) {
    auto done = std::make_shared<std::promise<ErrorCode>>();
    std::future<ErrorCode> result = done->get_future();
    net::dispatch(stream_.get_executor(),
                  [&initiate, done] { initiate([done](ErrorCode ec) { done->set_value(ec); }); });
    return result.get();
  }

  // Writes all of `parts` from the request thread. The caller must take the answer at the least
  // pace a body must keep (pace_window.hpp), or the write fails: a reader that keeps that pace
  // gets an answer of any size.
  Status WriteParts(const std::vector<net::const_buffer>& parts);
  // On the strand: the next piece of a write, then `done`.
  struct Writing;
  // On the strand: sends what the socket's buffer takes now, without waiting; an error only for a
  // connection that has failed.
  ErrorCode SendNow(Writing& writing);
  void WriteRest(const std::shared_ptr<Writing>& writing);
  // On the strand: the pace check of a write under way. The kernel lets a write go on only once
  // a good part of its send buffer is free, so what the caller took is read off the bytes it has
  // not yet acknowledged, looked at several times per idle period.
  void WatchWrite(const std::shared_ptr<Writing>& writing);

  void OnHeader(ErrorCode ec);

  // A request thread: builds the request, runs the exchange, then hands the connection back to
  // the strand (AfterServe), which reads the next request or ends the connection.
  void Serve();
  void AfterServe();
  // On the strand, once the request's thread and a preempting answer have both ended.
  void NextRequest();

  // The trace of the request served last (from any thread).
  Context RequestTrace();

  // Framing that two readers could read apart is refused before anything of the body is read,
  // and the connection ends with the answer: whatever follows could be read as a request.
  void Refuse(const std::string& reason, int status = 400);
  // On the strand, for a connection the stopping server will not serve: when the caller has
  // `asked` (sent any of a request), it is answered 503 as the requests under way are, and the
  // connection ends; otherwise it is closed once the caller has taken what was sent.
  void EndUnserved(bool asked);
  // On the strand: bytes of a request have come (staged, or waiting in the socket).
  bool RequestWaiting();
  // On the strand: writes `answer`, then ends the connection (Linger).
  void AnswerAndEnd(std::string answer);

  // On the strand: the end of the sending side, then a discard of what still comes for `time`,
  // and until the caller has taken what was sent (Drain); then the connection closes.
  void Linger(std::chrono::steady_clock::duration time);
  void LingerOver();
  // On the strand: the next read of the discard, once no other read is pending.
  void Discard();

  // On the strand: `expired` runs once `after` has passed, unless another deadline replaces
  // this one or NoDeadline ends it. The connection's own timer, never the stream's: a stream's
  // deadline is tied to one operation, and one it closes the socket at without a word.
  void Deadline(std::chrono::steady_clock::duration after, void (Connection::*expired)());
  void NoDeadline();
  // The header did not come in time, or the server's own answer was not taken in time.
  void HeaderLate();
  void AnswerLate();

  // On the strand: an answer counts as taken once the caller has acknowledged it, not once the
  // kernel took it. While the socket's send queue holds bytes once a request has ended, the
  // caller must take them at the least pace, as a write that waits on it must (pace_window.hpp):
  // the queue is looked at until it is empty, and a caller below the pace is cut. The next
  // header's deadline starts once the queue is empty.
  void Drain();
  void WatchDrain(std::chrono::steady_clock::duration look);
  void StopDrain();
  void Drained();
  // Bytes written to the socket that the caller has not acknowledged yet; -1 when unknown. The
  // end of the sending side, once the connection has shut it, is no byte of the caller's.
  int Unacknowledged();

  State& state_;
  beast::tcp_stream stream_;
  net::steady_timer write_timer_;
  net::steady_timer deadline_;
  std::uint64_t deadline_set_ = 0;  // the deadline that counts; earlier ones that fire do nothing
  net::steady_timer drain_timer_;
  bool draining_ = false;
  PaceWindow drain_pace_;
  std::uint64_t drain_queued_ = 0;  // the send queue at the last look
  // On the strand: a read of the strand's own (a header's, or the discard's) is pending. A new one
  // starts only once it has completed, also when it was cancelled: the stream allows one read at
  // a time.
  bool reading_ = false;
  bool send_shut_ = false;    // the sending side is shut
  bool lingering_ = false;    // and what comes is discarded until the end
  bool linger_over_ = false;  // and its time is over
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
  // The body of the request being served, made anew for each request.
  struct BodyIntake {
    std::optional<ChunkedDecoder> chunks;  // its chunk framing, or
    std::uint64_t length_left = 0;         // the bytes its length leaves
    bool done = true;
    bool framing_failed = false;
    PaceWindow pace;  // the least pace, from the first read on
  };
  BodyIntake body_;
  // The request being served: its cancellation, and why the server ended it.
  std::mutex request_mu_;
  CancelFunc cancel_request_;
  std::stop_token request_stop_;
  std::optional<Err> preempted_by_;
  // Its trace (its context's), for the records and answers the connection makes itself for it;
  // the request's thread writes it as it begins.
  Context request_trace_;
  std::atomic<int> answer_ = kUnanswered;
  std::uint64_t watch_ticket_ = 0;  // the departure watch of the request being served
  int wake_fd_ = -1;                // wakes a body read when the request is cancelled (made on first need)
  std::string peer_;
  std::string refusal_;
  std::atomic<std::uint64_t> serial_ = 0;
  // On the strand: the server's own answer of a preempted request, and how far it is.
  // Due: it waits for the interim answer's write to end (a stream takes one write at a time).
  enum class PreemptWrite { kNone, kDue, kWriting, kWritten, kFailed };
  PreemptWrite preempt_write_ = PreemptWrite::kNone;
  bool continue_writing_ = false;  // on the strand: the interim "100 Continue" is being written
  void WritePreempting();
  std::string preempting_;
  bool served_ = false;            // on the strand: the request's thread has ended
  std::string pending_;            // an answer's header not yet sent
  std::uint64_t answer_sent_ = 0;  // bytes of the current answer written
  // The least pace at which the caller takes the answer (pace_window.hpp), counted only while a
  // write waits on it: the bytes it has acknowledged at the last look, and when the last write
  // ended.
  PaceWindow answer_pace_;
  std::uint64_t answer_taken_ = 0;
  std::chrono::steady_clock::time_point answer_paused_;
  std::optional<std::uint64_t> answer_length_;
  std::shared_ptr<Writing> writing_;  // on the strand: the write that waits on the caller, if any
  std::unique_ptr<char[]> discard_;   // only while lingering
  std::size_t discarded_ = 0;
  std::atomic<bool> serving_ = false;
  bool continue_due_ = false;
  bool ending_ = false;  // on the strand: the connection's last answer is written, no request is read
  bool reset_ = false;   // on the strand: the connection was cut, and ends with a reset
  // The request's thread owns these while it serves; the strand reads them once it has ended.
  bool close_after_ = false;  // the connection ends after this answer
  bool broken_ = false;       // the connection failed: it ends after this request
  bool cut_ = false;          // and it ends with a reset (Cut): the caller left, or was cut
  // The request whose caller the departure watch saw leave (its serial): its connection is cut.
  // Shared with the watch, whose notice may come just after the request ended.
  std::shared_ptr<std::atomic<std::uint64_t>> caller_left_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  bool chunked_ = false;
  bool head_ = false;
  bool http10_ = false;
};

}  // namespace listening
}  // namespace norvanta::server
