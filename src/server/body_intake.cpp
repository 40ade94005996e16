// The body of the request being served: read on the request's thread, straight from the socket
// into the reader's buffer, through the chunk framing where there is one, at no less than the
// minimum rate.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "server/connection.hpp"
#include "server/refusal_record.hpp"

namespace norvanta::server::listening {

namespace {

// Room for framing lines and the start of a chunk; chunk data larger than what is staged is read
// straight into the reader's buffer.
constexpr std::size_t kStagingBytes = 64 * 1024;

// The interim answer to a caller that waits for it before sending its body.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

Result<std::size_t> Connection::ReadBody(char* out, std::size_t size) {
  if (broken_ || body_.framing_failed)
    return Fail(Err::Wrapped("read request body: the connection has ended", ErrCallerGone));
  if (size == 0 || body_.done) return std::size_t{0};
  if (request_stop_.stop_requested()) return Fail(Interrupted());
  if (continue_due_) {
    continue_due_ = false;
    // Not after the server's own answer of a preempted request, which the strand has decided on.
    const ErrorCode ec = Await([this](auto done) {
      if (answer_.load() == kPreempted) return done(ErrorCode());
      continue_writing_ = true;
      net::async_write(stream_, net::buffer(kContinue), [this, done](ErrorCode ec, std::size_t) {
        continue_writing_ = false;
        // The server's own answer, asked for meanwhile, follows it.
        if (preempt_write_ == PreemptWrite::kDue) WritePreempting();
        done(ec);
      });
    });
    if (ec) {
      broken_ = cut_ = true;
      return Fail(Err::Wrapped("write 100 Continue: connection failed", ErrCallerGone));
    }
  }
  // A body keeps the least pace (pace_window.hpp), so one trickled a byte at a time ends like a
  // trickled header.
  if (!body_.pace.Started()) body_.pace.Start(state_.options.IdleTimeout, std::chrono::steady_clock::now());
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
        LogFramingRefusal(request_trace_, body_.chunks->Reason());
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

Result<std::size_t> Connection::EndOfBody() {
  body_.done = true;
  return std::size_t{0};
}

Err Connection::Interrupted() {
  std::lock_guard lock(request_mu_);
  return Err::Wrap("read request body", preempted_by_.value_or(context::Canceled));
}

Result<std::size_t> Connection::ReadData(char* out, std::size_t size) {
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

Result<std::size_t> Connection::Receive(char* out, std::size_t size) {
  const int fd = stream_.socket().native_handle();
  for (;;) {
    const ssize_t got = ::recv(fd, out, size, MSG_DONTWAIT);
    if (got > 0) {
      body_.pace.Moved(static_cast<std::size_t>(got), std::chrono::steady_clock::now());
      return static_cast<std::size_t>(got);
    }
    if (got == 0) {
      broken_ = cut_ = true;
      return Fail(Err::Wrapped("read request body: the connection was closed before the body's end", ErrCallerGone));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      broken_ = cut_ = true;
      return Fail(Err::Wrapped(std::string("read request body: ") + std::strerror(errno), ErrCallerGone));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(body_.pace.End() - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      broken_ = true;
      LogSlowBody(request_trace_);
      return Fail(Err(NewHttpError(408)));
    }
    // The wait ends early when the request is cancelled: the caller left, or the server ended
    // the request.
    if (wake_fd_ < 0) wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const int wake = wake_fd_;
    std::stop_callback interrupt(request_stop_, [wake] {
      const std::uint64_t one = 1;
      if (wake >= 0) (void)::write(wake, &one, sizeof one);
    });
    if (request_stop_.stop_requested()) return Fail(Interrupted());
    std::array<pollfd, 2> wait{pollfd{fd, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
    const int ready =
        ::poll(wait.data(), wake >= 0 ? 2 : 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
    if (ready < 0 && errno != EINTR) {
      broken_ = true;
      return Fail(std::string("read request body: ") + std::strerror(errno));
    }
    if (ready > 0 && (wait[1].revents & POLLIN) != 0) {
      // A wake left from an earlier request of the connection only goes.
      std::uint64_t drained = 0;
      (void)::read(wake, &drained, sizeof drained);
      if (request_stop_.stop_requested()) return Fail(Interrupted());
    }
  }
}

}  // namespace norvanta::server::listening
