#include "server/connection.hpp"

#include <linux/sockios.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/core.h>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/api/read_closer.hpp"
#include "platform/context/caller_watch.hpp"
#include "platform/http/status_text.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"
#include "platform/tracing/request.hpp"
#include "server/raw_answer.hpp"
#include "server/refusal_record.hpp"
#include "server/request.hpp"
#include "server/request_framing.hpp"
#include "server/response.hpp"

namespace norvanta::server {

namespace {

using listening::ErrorCode;
using listening::tcp;
namespace net = listening::net;

// Beast's fields hold a name or value of less than 64 KiB; a header within this bound cannot hold
// a longer one.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// "host:port" of the peer, IPv4 peers of the dual-stack listener in their plain form.
std::string PeerAddress(const tcp::socket& socket) {
  ErrorCode ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return {};
  net::ip::address address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(peer.port());
  return address.is_v6() ? "[" + address.to_string() + "]:" + port : address.to_string() + ":" + port;
}

}  // namespace

namespace listening {

Connection::Connection(State& state, tcp::socket socket)
    : state_(state),
      stream_(std::move(socket)),
      write_timer_(stream_.get_executor()),
      deadline_(stream_.get_executor()),
      drain_timer_(stream_.get_executor()) {
  ++state_.open;
  ErrorCode ignored;
  (void)stream_.socket().set_option(tcp::no_delay(true), ignored);
  peer_ = PeerAddress(stream_.socket());
}

Connection::~Connection() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
  std::lock_guard lock(state_.mu);
  state_.connections.erase(this);
  --state_.open;
}

void Connection::ReadHeader() {
  // A request that came behind the last one on this connection is answered as the stop answers.
  if (state_.Stopping()) return EndUnserved(RequestWaiting());
  parser_.emplace();
  // Beast reads the header only; the body is read by ReadBody. A field of 64 KiB or more
  // cannot be held by Beast's fields, so the header's bound stays below.
  parser_->header_limit(
      static_cast<std::uint32_t>(std::min<std::size_t>(state_.options.MaxHeaderBytes, kMaxHeaderBytes)));
  // The body's limit is the request's own (413 from Request), not a framing error.
  parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
  // On a kept-alive connection the header's deadline starts once the caller has taken the last
  // answer (Drained): it is not idle while it takes it.
  if (!draining_) Deadline(state_.options.HeaderTimeout, &Connection::HeaderLate);
  reading_ = true;
  bhttp::async_read_header(stream_, buffer_, *parser_,
                           [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
}

Status Connection::BeginAnswer(int status, const http::Header& header, std::optional<std::uint64_t> length, bool head) {
  continue_due_ = false;  // the final answer takes the interim one's place
  // A caller that left is given no answer: its connection is reset at the request's end.
  if (CallerLeft()) {
    broken_ = cut_ = true;
    return Fail(Err::Wrapped("answer: the caller left", ErrCallerGone));
  }
  int unanswered = kUnanswered;
  if (!answer_.compare_exchange_strong(unanswered, kHandlerAnswers)) {
    std::lock_guard lock(request_mu_);
    return Fail(Err::Wrap("answer: the server has answered this request itself",
                          preempted_by_.value_or(Err::New("preempted"))));
  }
  const bool bodiless = status < 200 || status == 204 || status == 304;
  std::string text = fmt::format("HTTP/1.1 {} {}\r\n", status, http::StatusText(status));
  bool dated = false;
  for (const auto& [name, value] : header.Fields()) {
    if (strings::EqualFoldAscii(name, "Date")) dated = true;
    text += FieldValue(name) + ": " + FieldValue(value) + "\r\n";
  }
  if (!dated) text += "Date: " + HttpDate() + "\r\n";
  chunked_ = false;
  if (length) {
    text += fmt::format("Content-Length: {}\r\n", *length);
  } else if (!bodiless) {
    // HTTP/1.0 knows no chunks: the end of the connection ends the body.
    if (http10_) {
      close_after_ = true;
    } else {
      chunked_ = true;
      text += "Transfer-Encoding: chunked\r\n";
    }
  }
  // The connection can carry another request only when this one's body was read to its end.
  if (!body_.done || state_.Stopping()) close_after_ = true;
  if (close_after_) text += "Connection: close\r\n";
  text += "\r\n";
  head_ = head;
  answer_sent_ = 0;
  answer_taken_ = 0;
  answer_pace_ = PaceWindow();
  answer_length_ = length;
  // Sent with the first part of the body (or at the end), so a small answer leaves in one
  // segment.
  pending_ = std::move(text);
  return {};
}

Status Connection::WriteBody(const char* data, std::size_t size) {
  if (size == 0 || head_) return {};
  const std::string prefix = chunked_ ? fmt::format("{:x}\r\n", size) : std::string();
  const std::string_view end = chunked_ ? "\r\n" : "";
  const Status sent =
      WriteParts({net::const_buffer(pending_.data(), pending_.size()), net::const_buffer(prefix.data(), prefix.size()),
                  net::const_buffer(data, size), net::const_buffer(end.data(), end.size())});
  pending_.clear();
  return sent;
}

Status Connection::FinishAnswer() {
  const std::string_view last = chunked_ && !head_ ? "0\r\n\r\n" : "";
  if (pending_.empty() && last.empty()) return {};
  const Status sent =
      WriteParts({net::const_buffer(pending_.data(), pending_.size()), net::const_buffer(last.data(), last.size())});
  pending_.clear();
  return sent;
}

void Connection::Abort() {
  // The request's thread aborts its own answer, and the request's end ends the connection
  // (NextRequest) once the caller has taken what was sent: no answer follows on it.
  broken_ = true;
}

struct Connection::Writing {
  beast::buffers_suffix<std::vector<net::const_buffer>> rest;
  std::size_t left = 0;
  std::size_t sent = 0;
  bool idle = false;      // ended for its pace
  bool stopped = false;   // ended by a stop
  bool departed = false;  // ended as its caller left
  std::function<void(ErrorCode)> done;
};

Status Connection::WriteParts(const std::vector<net::const_buffer>& parts) {
  auto writing = std::make_shared<Writing>();
  writing->left = net::buffer_size(parts);
  writing->rest = beast::buffers_suffix<std::vector<net::const_buffer>>(parts);
  if (writing->left == 0) return {};
  // A caller that leaves while the write waits on it is cut at once: no cancellation of the
  // request reaches a write, and the pace would end it only an idle period later. The notice
  // (the departure watch's) comes on the watch's thread, while this thread waits here.
  std::stop_callback departed(request_stop_, [this, writing] {
    if (!CallerLeft()) return;
    net::dispatch(stream_.get_executor(), [self = shared_from_this(), writing] {
      if (!writing->done) return;
      writing->departed = true;
      self->End(true);
    });
  });
  const ErrorCode ec = Await([this, writing](auto done) {
    if (CallerLeft()) {
      writing->departed = true;
      return done(net::error::operation_aborted);
    }
    // What fits the socket's buffer leaves at once, in one call and without a watch over its
    // progress (the answers of most requests); only the rest is written as the caller takes it.
    if (const ErrorCode failed = SendNow(*writing); failed || writing->left == 0) return done(failed);
    // The stop ended the request: its answer does not wait on the caller.
    if (state_.ending.load()) {
      writing->stopped = true;
      return done(net::error::operation_aborted);
    }
    writing->done = std::move(done);
    writing_ = writing;
    // The write's own watch judges the caller's pace from here on.
    StopDrain();
    // The caller's pace counts over the answer's pieces, but not while the server makes them.
    const auto now = std::chrono::steady_clock::now();
    if (!answer_pace_.Started()) {
      answer_pace_.Start(state_.options.IdleTimeout, now);
    } else {
      answer_pace_.Resume(answer_paused_, now);
    }
    WatchWrite(writing);
    WriteRest(writing);
  });
  answer_sent_ += writing->sent;
  answer_paused_ = std::chrono::steady_clock::now();
  if (ec) {
    // The connection ends with a reset: a caller that left or was cut takes nothing more.
    broken_ = true;
    cut_ = true;
    const std::int64_t length = answer_length_ ? static_cast<std::int64_t>(*answer_length_) : std::int64_t{-1};
    if (writing->stopped) {
      logs::Info(request_trace_, "Answer not completed: the server stopped",
                 {{"bytes_sent", static_cast<std::int64_t>(answer_sent_)}, {"length", length}});
      return Fail(Err::Wrapped("write answer: the server stopped", ErrServerStopping));
    }
    // Not a failure of the server: the caller left, or took its answer below the least pace.
    logs::Info(request_trace_, "Answer not completed: the caller left",
               {{"bytes_sent", static_cast<std::int64_t>(answer_sent_)},
                {"length", length},
                {"reason", writing->idle       ? std::string(kBelowThePace)
                           : writing->departed ? std::string(kDeparted)
                                               : ec.message()}});
    return Fail(Err::Wrapped("write answer: connection failed", ErrCallerGone));
  }
  return {};
}

ErrorCode Connection::SendNow(Writing& writing) {
  std::array<iovec, 8> parts{};
  std::size_t count = 0;
  for (const net::const_buffer& part : writing.rest) {
    if (count == parts.size()) break;
    if (part.size() == 0) continue;
    parts[count++] = iovec{const_cast<void*>(part.data()), part.size()};
  }
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t sent = ::sendmsg(stream_.socket().native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      writing.sent += static_cast<std::size_t>(sent);
      writing.left -= static_cast<std::size_t>(sent);
      writing.rest.consume(static_cast<std::size_t>(sent));
      return {};
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return ErrorCode(errno, boost::system::system_category());
  }
}

void Connection::WriteRest(const std::shared_ptr<Writing>& writing) {
  stream_.socket().async_write_some(writing->rest, [self = shared_from_this(), writing](ErrorCode ec, std::size_t n) {
    writing->sent += n;
    writing->left -= n;
    writing->rest.consume(n);
    // A write that was ended (for its pace, by a stop, as its caller left) whose last piece had
    // completed before the cancel came ends here: the cancel only reaches a pending piece.
    const bool ended = writing->idle || writing->stopped || writing->departed;
    if (ec || ended || writing->left == 0) {
      self->write_timer_.cancel();
      self->writing_.reset();
      auto done = std::move(writing->done);
      writing->done = nullptr;
      // All written counts as written, also when the idle check gave up in the same moment.
      if (done) {
        done(writing->left == 0 ? ErrorCode()
             : writing->idle    ? ErrorCode(beast::error::timeout)
             : ec               ? ec
                                : ErrorCode(net::error::operation_aborted));
      }
      return;
    }
    self->WriteRest(writing);
  });
}

void Connection::WatchWrite(const std::shared_ptr<Writing>& writing) {
  const auto now = std::chrono::steady_clock::now();
  // What the caller has taken is looked at often within an idle period, so the bytes that fill
  // the sockets' buffers at the answer's start count when they move, not one period later.
  const auto look =
      std::max<std::chrono::steady_clock::duration>(state_.options.IdleTimeout / 16, std::chrono::milliseconds(10));
  write_timer_.expires_at(std::min(answer_pace_.End(), now + look));
  write_timer_.async_wait([self = shared_from_this(), writing](ErrorCode ec) {
    if (ec || !writing->done) return;  // the write has ended
    const auto now = std::chrono::steady_clock::now();
    const int queued = self->Unacknowledged();
    // Without the queue's size, what the kernel took counts as taken.
    const std::uint64_t sent = self->answer_sent_ + writing->sent;
    const std::uint64_t taken = sent - std::min<std::uint64_t>(sent, queued > 0 ? queued : 0);
    if (taken > self->answer_taken_) {
      self->answer_pace_.Moved(static_cast<std::size_t>(taken - self->answer_taken_), now);
      self->answer_taken_ = taken;
    }
    if (!self->answer_pace_.Over(now)) return self->WatchWrite(writing);
    writing->idle = true;
    ErrorCode ignored;
    (void)self->stream_.socket().cancel(ignored);
  });
}

void Connection::CancelRequest() {
  CancelFunc cancel;
  {
    std::lock_guard lock(request_mu_);
    cancel = cancel_request_;
  }
  if (cancel) cancel();
}

void Connection::Preempt(std::uint64_t serial, int status, std::string_view fields, const Err& why,
                         std::string_view message) {
  CancelFunc cancel;
  bool answer = false;
  Context trace;
  {
    std::lock_guard lock(request_mu_);
    if (serial != serial_.load() || !cancel_request_) return;
    if (!preempted_by_) preempted_by_ = why;
    int unanswered = kUnanswered;
    answer = answer_.compare_exchange_strong(unanswered, kPreempted);
    cancel = cancel_request_;
    trace = request_trace_;
  }
  cancel();
  if (!answer) return;
  std::string text = PlainAnswer(status, message.empty() ? http::StatusText(status) : message, fields, trace);
  // The connection ends after this answer (NextRequest): the request's own flags stay its
  // thread's.
  net::dispatch(stream_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
    self->preempting_ = std::move(text);
    self->preempt_write_ = PreemptWrite::kDue;
    if (!self->continue_writing_) self->WritePreempting();
  });
}

void Connection::WritePreempting() {
  preempt_write_ = PreemptWrite::kWriting;
  Deadline(state_.options.IdleTimeout, &Connection::AnswerLate);
  net::async_write(stream_, net::buffer(preempting_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
    self->NoDeadline();
    self->preempt_write_ = ec ? PreemptWrite::kFailed : PreemptWrite::kWritten;
    if (self->served_) self->NextRequest();
  });
}

void Connection::EndForStop() {
  Preempt(Serial(), 503, kStoppingRetryAfter, ErrServerStopping);
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    if (!self->writing_) return;
    self->writing_->stopped = true;
    ErrorCode ignored;
    (void)self->stream_.socket().cancel(ignored);
  });
}

void Connection::OnHeader(ErrorCode ec) {
  reading_ = false;
  if (ending_) {
    // Its read was ended for the connection's end: the discard reads from now on.
    if (lingering_ && stream_.socket().is_open()) Discard();
    return;
  }
  NoDeadline();
  if (!stream_.socket().is_open()) return;  // ended meanwhile: its deadline passed, or it was cut
  if (ec) {
    if (IsFramingError(ec)) return Refuse(ec.message());
    if (state_.Stopping()) return EndUnserved(RequestWaiting());
    return Close();  // gone, or silent past the deadline
  }
  const auto& message = parser_->get();
  const bool coded = message.count(bhttp::field::transfer_encoding) > 0;
  // A transfer coding whose last coding is not chunked leaves the body's end unknown.
  if (coded && !parser_->chunked()) return Refuse("a transfer coding other than a final chunked");
  // HTTP/1.0 knows no transfer codings: a chunked body there is faulty framing.
  if (coded && message.version() < 11) return Refuse("a transfer coding in an HTTP/1.0 request");
  // The one coding understood is chunked, alone and without parameters; the body of any other
  // would reach the handler still coded (RFC 9112 section 6.1).
  if (coded && !OnlyChunked(message)) {
    return Refuse("a transfer coding other than chunked alone", 501);
  }
  // One valid Host, and in HTTP/1.1 always one (RFC 9112 section 3.2).
  const std::size_t hosts = message.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && message.version() >= 11)) return Refuse("no Host or more than one");
  if (hosts == 1 && !ValidHost(message[bhttp::field::host])) return Refuse("an invalid Host");
  {
    std::lock_guard lock(state_.mu);
    if (!state_.stopping) serving_ = true;
  }
  if (!serving_) return EndUnserved(true);
  state_.workers.Submit([self = shared_from_this()] { self->Serve(); });
}

void Connection::Refuse(const std::string& reason, int status) {
  // The fields read before the fault may hold the caller's traceparent. The record carries the
  // trace of the answer.
  std::optional<std::string> traceparent;
  if (parser_) {
    const auto& fields = parser_->get();
    if (auto found = fields.find("traceparent"); found != fields.end()) traceparent = std::string(found->value());
  }
  const Context trace = AnswerTrace(traceparent);
  LogFramingRefusal(trace, reason);
  AnswerAndEnd(PlainAnswer(status, http::StatusText(status), {}, trace));
}

Context Connection::RequestTrace() {
  std::lock_guard lock(request_mu_);
  return request_trace_;
}

}  // namespace listening

namespace {

using listening::Connection;
using State = Listener::State;

class ConnectionBody final : public api::ReadCloser {
 public:
  explicit ConnectionBody(Connection& connection) : connection_(connection) {}
  Result<std::size_t> Read(char* buffer, std::size_t size) override { return connection_.ReadBody(buffer, size); }
  // The connection owns the stream.
  Status Close() override { return {}; }

 private:
  Connection& connection_;
};

class ConnectionSink final : public ResponseSink {
 public:
  ConnectionSink(Connection& connection, bool head) : connection_(connection), head_(head) {}
  Status Begin(int status, const http::Header& header, std::optional<std::uint64_t> length) override {
    return connection_.BeginAnswer(status, header, length, head_);
  }
  Status Write(const char* data, std::size_t size) override { return connection_.WriteBody(data, size); }
  Status Finish() override { return connection_.FinishAnswer(); }
  void Abort() override { connection_.Abort(); }
  PreemptFunc Preemptor() override {
    return [connection = connection_.shared_from_this(), serial = connection_.Serial()](
               int status, std::string_view fields, std::string_view message, const Err& why) {
      connection->Preempt(serial, status, fields, why, message);
    };
  }

 private:
  Connection& connection_;
  bool head_;
};

}  // namespace

void listening::Connection::Serve() {
  const auto& message = parser_->get();
  http::Header header;
  for (const auto& field : message) header.Add(std::string(field.name_string()), std::string(field.value()));
  std::optional<std::uint64_t> length;
  if (!parser_->chunked()) length = parser_->content_length().value_or(0);
  body_ = BodyIntake{};
  body_.done = parser_->is_done();
  if (!body_.done) {
    if (parser_->chunked()) {
      body_.chunks.emplace();
    } else {
      body_.length_left = length.value_or(0);
    }
  }
  std::unique_ptr<api::ReadCloser> body;
  if (!body_.done) body = std::make_unique<ConnectionBody>(*this);
  auto [request_ctx, cancel_request] = state_.base.WithCancel();
  // The request's trace, from its traceparent, made here rather than by the tracing middleware
  // (which keeps it): the records and answers the connection makes itself for the request carry
  // the trace of its answer.
  if (auto traced = tracing::SetTraceContextForRequest(request_ctx, [&](std::string_view name) {
        return header.Has(name) ? std::optional<std::string>(header.Get(name)) : std::nullopt;
      })) {
    request_ctx = *traced;
  }
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(request_mu_);
    cancel_request_ = cancel_request;
    request_stop_ = request_ctx.StopToken();
    preempted_by_.reset();
    request_trace_ = request_ctx;
    answer_.store(kUnanswered);
    serial = ++serial_;
  }
  // A caller that leaves in any phase of the request cancels it (and is reset at its end):
  // watched once the request has lasted a moment, or at once when it starts to wait on the
  // service.
  const std::uint64_t ticket = state_.departures.Enlist(
      stream_.socket().native_handle(),
      [cancel_request, left = caller_left_, serial] {
        left->store(serial);
        cancel_request();
      },
      state_.options.WatchCallerAfter);
  watch_ticket_ = ticket;
  Context served_ctx = context::WithCallerWatch(request_ctx, [connection = weak_from_this(), ticket] {
    if (auto alive = connection.lock()) alive->state_.departures.WatchNow(ticket);
  });
  http10_ = message.version() < 11;
  close_after_ = !message.keep_alive();
  continue_due_ = !http10_ && strings::EqualFoldAscii(message[bhttp::field::expect], "100-continue");
  const bool head = message.method() == bhttp::verb::head;
  try {
    if (state_.options.BeforeServing) state_.options.BeforeServing();
    if (state_.ending.load()) {
      // The stop's grace was over before this thread began: the request is ended as those under
      // way were (its context is already cancelled), not served with a cancelled context.
      Preempt(serial_.load(), 503, kStoppingRetryAfter, ErrServerStopping);
    } else {
      Request request(RequestLine{std::string(message.method_string()), std::string(message.target()), peer_},
                      std::move(header), std::move(body), length, state_.options.MaxBodyBytes);
      request.SetContext(served_ctx);
      Response response(std::make_unique<ConnectionSink>(*this, head), head);
      state_.exchange(request, response);
    }
  } catch (const std::exception& e) {
    // Failures outside the recovery step (building the request, answering an error).
    logs::Error(served_ctx, "Request failed outside its handler", {{"error", std::string(e.what())}});
    broken_ = true;
  } catch (...) {
    logs::Error(served_ctx, "Request failed outside its handler");
    broken_ = true;
  }
  cancel_request();
  // The end of serving is decided on the strand, where a concurrent Close looks at it.
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->AfterServe(); });
}

void listening::Connection::AfterServe() {
  serving_ = false;
  state_.departures.Forget(watch_ticket_);
  watch_ticket_ = 0;
  {
    std::lock_guard lock(request_mu_);
    cancel_request_ = nullptr;
    request_stop_ = {};
  }
  served_ = true;
  // The server's own answer of a preempted request is written first.
  if (answer_.load() == kPreempted && (preempt_write_ == PreemptWrite::kNone || preempt_write_ == PreemptWrite::kDue ||
                                       preempt_write_ == PreemptWrite::kWriting)) {
    return;
  }
  NextRequest();
}

void listening::Connection::NextRequest() {
  served_ = false;
  // The server's own answer ends the connection.
  const bool preempted = preempt_write_ != PreemptWrite::kNone;
  const bool preempt_failed = preempt_write_ == PreemptWrite::kFailed;
  preempt_write_ = PreemptWrite::kNone;
  preempting_.clear();
  // A caller that left, or that was cut (for its pace, by a stop), takes nothing more: reset.
  if (reset_ || cut_ || preempt_failed || CallerLeft()) return End(true);
  if (!body_.done) return Linger(kLingerTime);
  // What the caller sent behind this request is not read: closing with it unread would reset
  // the connection and could destroy the answer before the caller read it. Otherwise the
  // connection closes once the caller has taken what was sent (an aborted answer's part, the
  // server's own answer).
  if (broken_ || close_after_ || preempted) {
    return Linger(RequestWaiting() ? kLingerTime : std::chrono::seconds(0));
  }
  Drain();
  ReadHeader();
}

}  // namespace norvanta::server
