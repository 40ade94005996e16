#include "platform/files/descriptor_io.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace norvanta::files {

bool AwaitDescriptor(int fd, short events) {
  struct pollfd watched{};
  watched.fd = fd;
  watched.events = events;
  for (;;) {
    // POLLHUP, POLLERR and POLLNVAL end the wait too: the next read or write tells what they mean.
    if (::poll(&watched, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

ssize_t ReadWaiting(int fd, void* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, into, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !AwaitDescriptor(fd, POLLIN)) return -1;
  }
}

int WriteWaiting(int fd, const void* data, std::size_t size, std::size_t* written) {
  const char* const start = static_cast<const char*>(data);
  const char* at = start;
  auto out = [&](int error) {
    if (written != nullptr) *written = static_cast<std::size_t>(at - start);
    return error;
  };
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n > 0) {
      at += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return out(EIO);  // a write that takes nothing would never end
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return out(errno);
    if (!AwaitDescriptor(fd, POLLOUT)) return out(errno);
  }
  return out(0);
}

}  // namespace norvanta::files
