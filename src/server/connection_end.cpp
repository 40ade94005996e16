// How a connection of the listener ends: closed in order once its caller has taken what was
// sent, after a short discard of what the caller still sends where the request's body was not
// read whole, or cut (reset) where the caller left, fell below the least pace, or a stop cut it.
// No socket closes with bytes still queued: that would leave the kernel sending them, for
// minutes, to a caller that does not take them.
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/http/status_text.hpp"
#include "platform/logs/logger.hpp"
#include "server/connection.hpp"
#include "server/raw_answer.hpp"

namespace norvanta::server::listening {

namespace {

// What a lingering connection discards at most before it ends.
constexpr std::size_t kLingerBytes = std::size_t{16} << 20;
constexpr std::size_t kDiscardBuffer = 64 * 1024;
// The first look at a queue that is being taken: most queues are acknowledged within a few round
// trips, and the connection closes (or its next header's deadline starts) once they are.
constexpr auto kFirstDrainLook = std::chrono::milliseconds(10);

}  // namespace

int Connection::Unacknowledged() {
  int queued = 0;
  if (::ioctl(stream_.socket().native_handle(), SIOCOUTQ, &queued) != 0) return -1;
  // The end of the sending side takes a sequence number of its own until it is acknowledged.
  return send_shut_ ? std::max(queued - 1, 0) : queued;
}

void Connection::Close() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->End(false); });
}

void Connection::Cut(std::function<void()> done) {
  net::dispatch(stream_.get_executor(), [self = shared_from_this(), done = std::move(done)] {
    self->End(true);
    if (done) done();
  });
}

void Connection::End(bool reset) {
  if (!stream_.socket().is_open()) return;
  ErrorCode ignored;
  // What the caller has not taken is dropped: no socket lingers with its queue.
  if (reset || Unacknowledged() > 0) {
    reset_ = true;
    (void)stream_.socket().set_option(net::socket_base::linger(true, 0), ignored);
  }
  // A body read under way on the request's thread wakes at the shutdown; a reset caller hears
  // nothing before the close.
  (void)stream_.socket().shutdown(reset_ ? tcp::socket::shutdown_receive : tcp::socket::shutdown_both, ignored);
  // A write under way to a caller that takes nothing would not hear of the shutdown until the
  // caller's next segment: it ends now.
  (void)stream_.socket().cancel(ignored);
  if (serving_) return;
  StopDrain();
  NoDeadline();
  stream_.close();
}

void Connection::EndUnserved() {
  net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
    // A request under way is the stop's own business; an answered connection ends by itself.
    if (self->serving_ || self->ending_ || self->preempt_write_ != PreemptWrite::kNone) return;
    self->EndUnserved(self->RequestWaiting());
  });
}

bool Connection::RequestWaiting() {
  int waiting = 0;
  return buffer_.size() > 0 || (::ioctl(stream_.socket().native_handle(), FIONREAD, &waiting) == 0 && waiting > 0);
}

void Connection::EndUnserved(bool asked) {
  if (ending_) return;
  // The header read under way ends; its handler leaves the connection to its end.
  ending_ = true;
  ErrorCode ignored;
  if (reading_) (void)stream_.socket().cancel(ignored);
  // An idle caller is closed once it has taken its last answer.
  if (!asked) return Linger(std::chrono::seconds(0));
  AnswerAndEnd(PlainAnswer(503, http::StatusText(503), kStoppingRetryAfter, AnswerTrace(std::nullopt)));
}

void Connection::AnswerAndEnd(std::string answer) {
  ending_ = true;
  refusal_ = std::move(answer);
  Deadline(state_.options.IdleTimeout, &Connection::AnswerLate);
  net::async_write(stream_, net::buffer(refusal_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
    self->NoDeadline();
    if (ec) return self->End(false);
    self->Linger(kLingerTime);
  });
}

void Connection::Linger(std::chrono::steady_clock::duration time) {
  ending_ = true;
  lingering_ = true;
  ErrorCode ignored;
  (void)stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  send_shut_ = true;
  Drain();
  if (time > std::chrono::steady_clock::duration::zero()) {
    Deadline(time, &Connection::LingerOver);
  } else {
    linger_over_ = true;
    if (!draining_) return End(false);
  }
  discard_ = std::make_unique<char[]>(kDiscardBuffer);
  // A read still pending (a header's, cancelled) starts the discard when it completes.
  if (!reading_) Discard();
}

void Connection::LingerOver() {
  linger_over_ = true;
  if (!draining_) End(false);
}

void Connection::Discard() {
  reading_ = true;
  stream_.async_read_some(net::buffer(discard_.get(), kDiscardBuffer),
                          [self = shared_from_this()](ErrorCode ec, std::size_t got) {
                            self->reading_ = false;
                            self->discarded_ += got;
                            // The caller's end (a caller that still had its answer to take has
                            // left), or more than a caller that reads its answer sends.
                            if (ec || self->discarded_ >= kLingerBytes) return self->End(false);
                            self->Discard();
                          });
}

void Connection::Deadline(std::chrono::steady_clock::duration after, void (Connection::*expired)()) {
  const std::uint64_t set = ++deadline_set_;
  deadline_.expires_after(after);
  deadline_.async_wait([self = shared_from_this(), set, expired](ErrorCode ec) {
    if (ec || set != self->deadline_set_) return;
    (self.get()->*expired)();
  });
}

void Connection::NoDeadline() {
  ++deadline_set_;
  deadline_.cancel();
}

void Connection::HeaderLate() { End(false); }

void Connection::AnswerLate() { End(true); }

void Connection::Drain() {
  if (draining_) return;
  const int queued = Unacknowledged();
  if (queued <= 0) return;
  draining_ = true;
  drain_queued_ = static_cast<std::uint64_t>(queued);
  // The answer's pace goes on where its last write left it; the time since, the server's own,
  // does not count.
  const auto now = std::chrono::steady_clock::now();
  drain_pace_ = answer_pace_;
  if (drain_pace_.Started()) {
    drain_pace_.Resume(answer_paused_, now);
  } else {
    drain_pace_.Start(state_.options.IdleTimeout, now);
  }
  WatchDrain(kFirstDrainLook);
}

void Connection::WatchDrain(std::chrono::steady_clock::duration look) {
  // Looked at soon after the answer, then less often, at the least as often as a write's watch.
  const auto most = std::max<std::chrono::steady_clock::duration>(state_.options.IdleTimeout / 16, kFirstDrainLook);
  drain_timer_.expires_at(std::min(drain_pace_.End(), std::chrono::steady_clock::now() + std::min(look, most)));
  drain_timer_.async_wait([self = shared_from_this(), look, most](ErrorCode ec) {
    if (ec || !self->draining_) return;
    const auto now = std::chrono::steady_clock::now();
    const int queued = self->Unacknowledged();
    if (queued <= 0) {
      self->draining_ = false;
      return self->Drained();
    }
    if (static_cast<std::uint64_t>(queued) < self->drain_queued_) {
      self->drain_pace_.Moved(static_cast<std::size_t>(self->drain_queued_ - static_cast<std::uint64_t>(queued)), now);
    }
    self->drain_queued_ = static_cast<std::uint64_t>(queued);
    if (!self->drain_pace_.Over(now)) return self->WatchDrain(std::min(look * 2, most));
    self->draining_ = false;
    // Not a failure of the server: the caller did not take what the server had sent.
    logs::Info(self->RequestTrace(), "Answer not completed: the caller left",
               {{"bytes_not_taken", static_cast<std::int64_t>(queued)}, {"reason", std::string(kBelowThePace)}});
    self->End(true);
  });
}

void Connection::StopDrain() {
  if (!draining_) return;
  draining_ = false;
  drain_timer_.cancel();
}

void Connection::Drained() {
  if (lingering_) {
    if (linger_over_) End(false);
    return;
  }
  // A kept-alive connection's next header may take its time from now on.
  if (reading_ && !ending_) Deadline(state_.options.HeaderTimeout, &Connection::HeaderLate);
}

}  // namespace norvanta::server::listening
