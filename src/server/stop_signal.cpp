#include "server/stop_signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace norvanta::server {

namespace {

// The pipe the handler writes a byte to; the watcher reads it. Written only by the handler,
// which does nothing but that (async-signal-safe).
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
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  g_wake_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = WakeWatcher;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM}) ::sigaction(signal_number, &action, nullptr);
  watcher_ = std::jthread([read_fd = fds[0], write_fd = fds[1], cancel = std::move(cancel)](std::stop_token stop) {
    pollfd wait{read_fd, POLLIN, 0};
    while (!stop.stop_requested()) {
      if (::poll(&wait, 1, 100) > 0 && (wait.revents & POLLIN) != 0) {
        cancel();
        break;
      }
    }
    g_wake_fd.store(-1);
    ::close(read_fd);
    ::close(write_fd);
  });
}

StopOnSignal::~StopOnSignal() {
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
}

}  // namespace norvanta::server
