#include "server/listener.hpp"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/core.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>

#include "platform/api/read_closer.hpp"
#include "platform/http/status_text.hpp"
#include "platform/logs/logger.hpp"
#include "platform/util/ascii_case.hpp"
#include "server/chunked_body.hpp"
#include "server/http_error.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::server {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

// After an answer to a request whose body was not read to its end, what the caller still sends
// is discarded for a short while before the connection closes: closing at once, with data
// unread, would reset the connection and could destroy the answer before the caller read it.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = std::size_t{16} << 20;
constexpr std::size_t kDiscardBuffer = 64 * 1024;
// A failed accept (out of descriptors) is retried after a pause instead of in a busy loop.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// Idle request threads end after this long without work.
constexpr auto kWorkerIdleTime = std::chrono::seconds(30);
// A body must keep a minimum rate: the idle deadline starts anew only after this many bytes
// (or at the body's end), so a body trickled a byte at a time ends like a trickled header.
constexpr std::size_t kRateWindowBytes = 64 * 1024;
// Room for framing lines and the start of a chunk; chunk data larger than what is staged is read
// straight into the reader's buffer.
constexpr std::size_t kStagingBytes = 64 * 1024;
// Beast's fields hold a name or value of less than 64 KiB; a header within this bound cannot hold
// a longer one.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

}  // namespace

// The listener's own types (named, since the listener's state holds them).
namespace listening {

// Threads that serve requests: as many as there are requests being served, so a request that
// waits an hour on the service holds one thread and never delays another. Idle threads stay a
// while, so a busy keep-alive connection does not start a thread per request.
class WorkerPool {
 public:
  void Submit(std::function<void()> task) {
    std::unique_lock lock(mu_);
    tasks_.push_back(std::move(task));
    if (idle_ >= tasks_.size()) {
      cv_.notify_one();
      return;
    }
    ++live_;
    std::thread([this] { Work(); }).detach();
  }

  // Waits until no task is queued or running, or until the deadline; true when none is.
  bool WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    return changed_.wait_until(lock, deadline, [this] { return tasks_.empty() && running_ == 0; });
  }

  // Lets idle threads end and waits until every thread has ended.
  void Join() {
    std::unique_lock lock(mu_);
    closing_ = true;
    cv_.notify_all();
    changed_.wait(lock, [this] { return live_ == 0; });
  }

 private:
  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (tasks_.empty()) {
        if (closing_) break;
        ++idle_;
        const bool woken = cv_.wait_for(lock, kWorkerIdleTime, [this] { return !tasks_.empty() || closing_; });
        --idle_;
        if (!woken) break;
        continue;
      }
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
      --running_;
      changed_.notify_all();
    }
    --live_;
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::size_t live_ = 0;
  bool closing_ = false;
};

class Connection;

}  // namespace listening

namespace {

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

// The IMF-fixdate of now, for the Date field of answers.
std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[64];
  const std::size_t size = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, size);
}

// A header field value as it may be written: line breaks would start a field (or a body) of
// their own.
std::string FieldValue(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// A Host field value: uri-host [ ":" port ], the host a name, an IPv4 address or an IP literal
// (RFC 9110 section 7.2); empty where the target has no authority.
bool ValidHost(std::string_view host) {
  constexpr std::string_view kNameChars = "-._~%!$&'()*+,;=";
  std::string_view port;
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    port = host.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return false;
  } else {
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) port = host.substr(colon);
    for (char c : host.substr(0, colon)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && kNameChars.find(c) == std::string_view::npos) return false;
    }
  }
  if (port.empty()) return true;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// True when the Transfer-Encoding fields of `message` name exactly one coding, "chunked" (in
// any case, without parameters); empty list elements do not count (RFC 9110 section 5.6.1).
template <class Message>
bool OnlyChunked(const Message& message) {
  std::size_t codings = 0;
  bool chunked = false;
  for (const auto& field : message) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    std::string_view rest = field.value();
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      std::string_view element = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
      while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
      if (element.empty()) continue;
      ++codings;
      chunked = util::EqualFoldAscii(element, "chunked");
    }
  }
  return codings == 1 && chunked;
}

// A parse failure that makes the request's framing unreadable, as opposed to the caller going
// away or falling silent.
bool IsFramingError(const ErrorCode& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message && ec != bhttp::error::need_buffer &&
         ec != bhttp::error::need_more;
}

// The answer to a request whose framing is refused, and to a connection over the cap.
std::string PlainAnswer(int status, std::string_view message, std::string_view extra_fields = {}) {
  const std::string body = fmt::format("{{\"message\":\"{}\"}}\n", message);
  return fmt::format(
      "HTTP/1.1 {} {}\r\nDate: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n{}Connection: "
      "close\r\n\r\n{}",
      status, http::StatusText(status), HttpDate(), body.size(), extra_fields, body);
}

}  // namespace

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
  net::io_context io;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
  tcp::acceptor acceptor{net::make_strand(io)};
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
  Connection(State& state, tcp::socket socket) : state_(state), stream_(std::move(socket)) {
    ++state_.open;
    ErrorCode ignored;
    (void)stream_.socket().set_option(tcp::no_delay(true), ignored);
    peer_ = PeerAddress(stream_.socket());
  }
  ~Connection() {
    std::lock_guard lock(state_.mu);
    state_.connections.erase(this);
    --state_.open;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // On the connection's strand.
  void ReadHeader() {
    if (state_.Stopping()) return Close();
    parser_.emplace();
    // Beast reads the header only; the body is read by ReadBody. A field of 64 KiB or more
    // cannot be held by Beast's fields, so the header's bound stays below.
    parser_->header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(state_.options.MaxHeaderBytes, kMaxHeaderBytes)));
    // The body's limit is the request's own (413 from Request), not a framing error.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(state_.options.HeaderTimeout);
    bhttp::async_read_header(stream_, buffer_, *parser_,
                             [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
  }

  // From any thread: ends the connection at once. While its request thread may be reading the
  // socket, the socket is only shut down (which wakes the reader); the request's end closes it.
  void Close() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      ErrorCode ignored;
      (void)self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      if (!self->serving_) self->stream_.close();
    });
  }

  bool Serving() const { return serving_; }
  auto Executor() { return stream_.get_executor(); }

  // The body stream of the request being served (a request thread). The body is read on this
  // thread straight from the socket, in reads as large as the caller's buffer: no hand-off to the
  // connection's strand per read.
  Result<std::size_t> ReadBody(char* out, std::size_t size) {
    if (broken_ || body_.framing_failed)
      return Fail(Err::Wrapped("read request body: the connection has ended", ErrCallerGone));
    if (size == 0 || body_.done) return std::size_t{0};
    if (continue_due_) {
      continue_due_ = false;
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      NV_TRY(WriteBuffers(std::array{net::const_buffer(kContinue.data(), kContinue.size())}));
    }
    if (!body_.window_started) {
      body_.window_started = true;
      body_.window_end = std::chrono::steady_clock::now() + state_.options.IdleTimeout;
    }
    for (;;) {
      if (!body_.chunks) {
        if (body_.length_left == 0) return EndOfBody();
        return ReadData(out, static_cast<std::size_t>(std::min<std::uint64_t>(size, body_.length_left)));
      }
      if (body_.chunks->Done()) return EndOfBody();
      if (const std::uint64_t left = body_.chunks->DataLeft(); left > 0) {
        auto got = ReadData(out, static_cast<std::size_t>(std::min<std::uint64_t>(size, left)));
        if (got) body_.chunks->TookData(*got);
        return got;
      }
      if (buffer_.size() > 0) {
        const auto* staged = static_cast<const char*>(buffer_.data().data());
        const std::size_t used = body_.chunks->Feed(std::string_view(staged, buffer_.size()));
        buffer_.consume(used);
        if (body_.chunks->Failed()) {
          // The answer can still be written; what the caller sends on is discarded a while.
          body_.framing_failed = true;
          logs::Warn(Context(), "Request refused for its framing", {{"reason", body_.chunks->Reason()}});
          return Fail(Err(NewHttpError(body_.chunks->Status())));
        }
        if (used > 0 || body_.chunks->DataLeft() > 0 || body_.chunks->Done()) continue;
      }
      // More framing is needed: into the staging buffer.
      auto room = buffer_.prepare(kStagingBytes);
      auto got = NV_TRY(Receive(static_cast<char*>(room.data()), room.size()));
      buffer_.commit(got);
    }
  }

  Status BeginAnswer(int status, const http::Header& header, std::optional<std::uint64_t> length, bool head) {
    continue_due_ = false;  // the final answer takes the interim one's place
    const bool bodiless = status < 200 || status == 204 || status == 304;
    std::string text = fmt::format("HTTP/1.1 {} {}\r\n", status, http::StatusText(status));
    bool dated = false;
    for (const auto& [name, value] : header.Fields()) {
      if (util::EqualFoldAscii(name, "Date")) dated = true;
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
    // Sent with the first part of the body (or at the end), so a small answer leaves in one
    // segment.
    pending_ = std::move(text);
    return {};
  }

  Status WriteBody(const char* data, std::size_t size) {
    if (size == 0 || head_) return {};
    const std::string prefix = chunked_ ? fmt::format("{:x}\r\n", size) : std::string();
    const std::string_view end = chunked_ ? "\r\n" : "";
    const Status sent = WriteBuffers(
        std::array{net::const_buffer(pending_.data(), pending_.size()), net::const_buffer(prefix.data(), prefix.size()),
                   net::const_buffer(data, size), net::const_buffer(end.data(), end.size())});
    pending_.clear();
    return sent;
  }

  Status FinishAnswer() {
    const std::string_view last = chunked_ && !head_ ? "0\r\n\r\n" : "";
    if (pending_.empty() && last.empty()) return {};
    const Status sent = WriteBuffers(
        std::array{net::const_buffer(pending_.data(), pending_.size()), net::const_buffer(last.data(), last.size())});
    pending_.clear();
    return sent;
  }

  void Abort() {
    broken_ = true;
    Close();
  }

 private:
  // The body has been read to its end: from now on a caller that goes away cancels the request.
  Result<std::size_t> EndOfBody() {
    if (!body_.done) {
      body_.done = true;
      StartWatching();
    }
    return std::size_t{0};
  }

  // Up to `size` data bytes: what is staged first, then straight from the socket.
  Result<std::size_t> ReadData(char* out, std::size_t size) {
    std::size_t got = 0;
    if (buffer_.size() > 0) {
      got = std::min(size, buffer_.size());
      std::memcpy(out, buffer_.data().data(), got);
      buffer_.consume(got);
    } else {
      auto received = NV_TRY(Receive(out, size));
      got = received;
    }
    if (!body_.chunks) body_.length_left -= got;
    return got;
  }

  // One read of the socket on the request thread, waiting while the body keeps its minimum rate.
  Result<std::size_t> Receive(char* out, std::size_t size) {
    const int fd = stream_.socket().native_handle();
    for (;;) {
      const ssize_t got = ::recv(fd, out, size, MSG_DONTWAIT);
      if (got > 0) {
        body_.window_bytes += static_cast<std::size_t>(got);
        if (body_.window_bytes >= kRateWindowBytes) {
          body_.window_bytes = 0;
          body_.window_end = std::chrono::steady_clock::now() + state_.options.IdleTimeout;
        }
        return static_cast<std::size_t>(got);
      }
      if (got == 0) {
        broken_ = true;
        return Fail(Err::Wrapped("read request body: the connection was closed before the body's end", ErrCallerGone));
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        broken_ = true;
        return Fail(Err::Wrapped(std::string("read request body: ") + std::strerror(errno), ErrCallerGone));
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(body_.window_end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        broken_ = true;
        logs::Warn(Context(), "Request body too slow", {{"reason", "too little data within the idle time-out"}});
        return Fail(Err(NewHttpError(408)));
      }
      pollfd wait{fd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
      if (ready < 0 && errno != EINTR) {
        broken_ = true;
        return Fail(std::string("read request body: ") + std::strerror(errno));
      }
    }
  }

  // On the strand: waits for the caller's side of the connection while its request is served. An
  // end or a reset means the caller has gone: the request's context is cancelled, so the service
  // call and the engine stop and the thread and the connection's slot are freed. Bytes of a next
  // request end the watch.
  void StartWatching() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->serving_) return;
      self->watching_ = true;
      self->Watch(++self->watch_round_);
    });
  }

  void Watch(std::uint64_t round) {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), round](ErrorCode ec) {
      if (ec || !self->watching_ || round != self->watch_round_) return;
      char byte = 0;
      const ssize_t got = ::recv(self->stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return self->Watch(round);
      self->watching_ = false;
      if (got > 0) return;  // the caller's next request
      if (self->cancel_request_) self->cancel_request_();
    });
  }

  // On the strand, before the connection reads again.
  void StopWatching() {
    if (!watching_) return;
    watching_ = false;
    ++watch_round_;
    ErrorCode ignored;
    (void)stream_.socket().cancel(ignored);
  }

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

  void OnHeader(ErrorCode ec) {
    if (ec) {
      if (IsFramingError(ec)) return Refuse(ec.message());
      return Close();  // gone, silent past the deadline, or the server stopping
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
    stream_.expires_never();
    {
      std::lock_guard lock(state_.mu);
      if (state_.stopping) return Close();
      serving_ = true;
    }
    state_.workers.Submit([self = shared_from_this()] { self->Serve(); });
  }

  // A request thread: builds the request, runs the exchange, then hands the connection back to
  // the strand (AfterServe), which reads the next request or ends the connection.
  void Serve();
  void AfterServe();

  // Framing that two readers could read apart is refused before anything of the body is read,
  // and the connection ends with the answer: whatever follows could be read as a request.
  void Refuse(const std::string& reason, int status = 400) {
    logs::Warn(Context(), "Request refused for its framing", {{"reason", reason}});
    refusal_ = PlainAnswer(status, http::StatusText(status));
    stream_.expires_after(state_.options.IdleTimeout);
    net::async_write(stream_, net::buffer(refusal_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // On the strand: the end of the sending side, then a short discard of what still comes.
  void Linger() {
    ErrorCode ignored;
    (void)stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    discard_ = std::make_unique<char[]>(kDiscardBuffer);
    Discard();
  }

  void Discard() {
    stream_.async_read_some(net::buffer(discard_.get(), kDiscardBuffer),
                            [self = shared_from_this()](ErrorCode ec, std::size_t got) {
                              self->discarded_ += got;
                              if (ec || self->discarded_ >= kLingerBytes) return self->Close();
                              self->Discard();
                            });
  }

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
  cancel_request_ = cancel_request;
  http10_ = message.version() < 11;
  close_after_ = !message.keep_alive();
  continue_due_ = !http10_ && util::EqualFoldAscii(message[bhttp::field::expect], "100-continue");
  const bool head = message.method() == bhttp::verb::head;
  try {
    Request request(RequestLine{std::string(message.method_string()), std::string(message.target()), peer_},
                    std::move(header), std::move(body), length, state_.options.MaxBodyBytes);
    request.SetContext(request_ctx);
    Response response(std::make_unique<ConnectionSink>(*this, head), head);
    if (body_.done) StartWatching();
    state_.exchange(request, response);
  } catch (const std::exception& e) {
    // Failures outside the recovery step (building the request, answering an error).
    logs::Error(Context(), "Request failed outside its handler", {{"error", std::string(e.what())}});
    broken_ = true;
  } catch (...) {
    logs::Error(Context(), "Request failed outside its handler");
    broken_ = true;
  }
  cancel_request();
  // The end of serving is decided on the strand, where a concurrent Close looks at it.
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->AfterServe(); });
}

void listening::Connection::AfterServe() {
  serving_ = false;
  StopWatching();
  cancel_request_ = nullptr;
  if (broken_) return Close();
  if (!body_.done) return Linger();
  if (close_after_) {
    ErrorCode ignored;
    (void)stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
    return;
  }
  ReadHeader();
}

namespace {

// Beyond the connection cap: 503 and the end of the connection, without a thread or a timer.
void RefuseBusy(State& state, tcp::socket socket) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  std::int64_t last = state.last_refusal_log.load();
  if (now - last >= 60 && state.last_refusal_log.compare_exchange_strong(last, now)) {
    logs::Warn(Context(), "Connections refused: too many open connections",
               {{"limit", static_cast<std::int64_t>(state.options.MaxConnections)}});
  }
  static const std::string busy = PlainAnswer(503, "Service Unavailable", "Retry-After: 1\r\n");
  auto held = std::make_shared<tcp::socket>(std::move(socket));
  net::async_write(*held, net::buffer(busy), [held](ErrorCode, std::size_t) {
    ErrorCode ignored;
    (void)held->shutdown(tcp::socket::shutdown_send, ignored);
    (void)held->close(ignored);
  });
}

void Accept(State& state) {
  state.acceptor.async_accept(net::make_strand(state.io), [&state](ErrorCode ec, tcp::socket socket) {
    if (!state.acceptor.is_open()) return;
    if (ec) {
      auto pause = std::make_shared<net::steady_timer>(state.acceptor.get_executor(), kAcceptRetry);
      pause->async_wait([&state, pause](ErrorCode) {
        if (state.acceptor.is_open()) Accept(state);
      });
      return;
    }
    if (state.open.load() >= state.options.MaxConnections) {
      RefuseBusy(state, std::move(socket));
    } else {
      auto connection = std::make_shared<Connection>(state, std::move(socket));
      {
        std::lock_guard lock(state.mu);
        state.connections.emplace(connection.get(), connection);
      }
      // The new socket's executor is a strand of its own; the connection starts on it.
      net::dispatch(connection->Executor(), [connection] { connection->ReadHeader(); });
    }
    Accept(state);
  });
}

// Many connections each hold a descriptor: the soft limit goes up to the hard one.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// An I/O thread. Connections' code answers what a caller sends without throwing; should a
// library step throw all the same, that one connection's operation is lost (its connection ends
// as its handlers are destroyed) and the thread goes on serving the others.
void RunIo(net::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      logs::Error(Context(), "Connection failed", {{"error", std::string(e.what())}});
    } catch (...) {
      logs::Error(Context(), "Connection failed");
    }
  }
}

std::size_t IoThreads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4); }

}  // namespace

Listener::Listener(std::shared_ptr<State> state) : state_(std::move(state)) {}

Listener::~Listener() { Stop({}); }

std::uint16_t Listener::Port() const { return state_->port; }

Result<std::unique_ptr<Listener>> Listener::Open(const ListenerOptions& options, Exchange exchange) {
  auto state = std::make_shared<State>();
  state->options = options;
  state->exchange = std::move(exchange);
  std::tie(state->base, state->cancel) = Context().WithCancel();
  RaiseDescriptorLimit();

  const std::string where = fmt::format("listen tcp {}:{}", options.Host, options.Port);
  ErrorCode ec;
  tcp::endpoint endpoint;
  if (options.Host.empty()) {
    // Every interface: IPv6 and IPv4 together where the system has IPv6.
    tcp::acceptor probe(state->io);
    (void)probe.open(tcp::v6(), ec);
    endpoint = ec ? tcp::endpoint(tcp::v4(), options.Port) : tcp::endpoint(tcp::v6(), options.Port);
    ec.clear();
  } else {
    tcp::resolver resolver(state->io);
    auto found = resolver.resolve(options.Host, std::to_string(options.Port), tcp::resolver::passive, ec);
    if (ec || found.empty()) return Fail(fmt::format("{}: {}", where, ec ? ec.message() : "no address"));
    endpoint = found.begin()->endpoint();
  }
  tcp::acceptor& acceptor = state->acceptor;
  (void)acceptor.open(endpoint.protocol(), ec);
  if (!ec) (void)acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && endpoint.address().is_v6() && options.Host.empty()) (void)acceptor.set_option(net::ip::v6_only(false), ec);
  if (!ec) (void)acceptor.bind(endpoint, ec);
  if (!ec) (void)acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Fail(fmt::format("{}: {}", where, ec.message()));
  state->port = acceptor.local_endpoint().port();

  state->work.emplace(state->io.get_executor());
  Accept(*state);
  for (std::size_t i = 0; i < IoThreads(); ++i) state->threads.emplace_back([&io = state->io] { RunIo(io); });
  return std::unique_ptr<Listener>(new Listener(std::move(state)));
}

void Listener::Stop(std::chrono::milliseconds grace) {
  State& state = *state_;
  {
    std::lock_guard lock(state.mu);
    if (state.stopping) return;
    state.stopping = true;
  }
  auto closed = std::make_shared<std::promise<void>>();
  net::dispatch(state.acceptor.get_executor(), [&state, closed] {
    ErrorCode ignored;
    (void)state.acceptor.close(ignored);
    closed->set_value();
  });
  closed->get_future().wait();

  auto each_connection = [&state](bool serving_too) {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(state.mu);
      for (const auto& [key, weak] : state.connections) {
        if (auto connection = weak.lock()) open.push_back(std::move(connection));
      }
    }
    for (const auto& connection : open) {
      if (serving_too || !connection->Serving()) connection->Close();
    }
  };
  // Idle connections end now; requests under way get the grace period.
  each_connection(false);
  state.workers.WaitIdle(std::chrono::steady_clock::now() + grace);
  state.cancel();
  each_connection(true);
  state.workers.Join();

  state.work.reset();
  state.io.stop();
  for (std::thread& thread : state.threads) thread.join();
  state.threads.clear();
}

}  // namespace norvanta::server
