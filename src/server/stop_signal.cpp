#include "server/stop_signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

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

extern "C" void WakeWatcher(int) {
  const int saved = errno;
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

StopOnSignal::StopOnSignal(CancelFunc cancel) {
  const WakePipe& pipe = ThePipe();
  if (pipe.read_fd < 0) return;
  g_wake_fd.store(pipe.write_fd);
  struct sigaction action{};
  action.sa_handler = WakeWatcher;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM}) ::sigaction(signal_number, &action, nullptr);
  watcher_ = std::jthread([read_fd = pipe.read_fd, cancel = std::move(cancel)](std::stop_token stop) {
    pollfd wait{read_fd, POLLIN, 0};
    while (!stop.stop_requested()) {
      if (::poll(&wait, 1, 100) > 0 && (wait.revents & POLLIN) != 0) {
        char drained[64];
        while (::read(read_fd, drained, sizeof drained) > 0) {
        }
        cancel();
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
