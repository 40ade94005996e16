#include "server/stop_signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace norvanta::server {

namespace {

// The pipe the handler writes a byte to and the watcher reads: made once and kept for the life
// of the process, so that a late signal never writes to a closed (or reused) descriptor.
struct WakePipe {
  int read_fd = -1;
  int write_fd = -1;
};

const WakePipe& ThePipe() {
  static const WakePipe pipe = [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return WakePipe{};
    return WakePipe{fds[0], fds[1]};
  }();
  return pipe;
}

std::atomic<int> g_wake_fd{-1};
// When the first signal arrived, in nanoseconds of the monotonic clock (steady_clock's); 0 before.
std::atomic<std::int64_t> g_signalled{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

extern "C" void WakeWatcher(int) {
  const int saved = errno;
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
    std::int64_t none = 0;
    (void)g_signalled.compare_exchange_strong(none, std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec);
  }
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)::write(fd, &byte, 1);
  }
  errno = saved;
}

// The moment the first signal arrived; now when the handler could not read the clock.
std::chrono::steady_clock::time_point Signalled() {
  const std::int64_t at = g_signalled.load();
  if (at == 0) return std::chrono::steady_clock::now();
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(at));
}

}  // namespace

StopOnSignal::StopOnSignal(OnSignal on_signal) {
  const WakePipe& pipe = ThePipe();
  if (pipe.read_fd < 0) return;
  g_signalled.store(0);
  g_wake_fd.store(pipe.write_fd);
  struct sigaction action{};
  action.sa_handler = WakeWatcher;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM}) ::sigaction(signal_number, &action, nullptr);
  watcher_ = std::jthread([read_fd = pipe.read_fd, on_signal = std::move(on_signal)](std::stop_token stop) {
    pollfd wait{read_fd, POLLIN, 0};
    while (!stop.stop_requested()) {
      if (::poll(&wait, 1, 100) > 0 && (wait.revents & POLLIN) != 0) {
        char drained[64];
        while (::read(read_fd, drained, sizeof drained) > 0) {
        }
        on_signal(Signalled());
        break;
      }
    }
  });
}

StopOnSignal::~StopOnSignal() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

}  // namespace norvanta::server
