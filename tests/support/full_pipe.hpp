#pragma once
// A pipe that nobody reads, full before the program under test writes to it (a log collector that
// stalled, a `| tee` that stopped), as it was handed over: blocking or non-blocking.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace norvanta::test_support {

// Fills the pipe whose writing end is `fd`, then leaves O_NONBLOCK on its open file description as
// `non_blocking` says. The bytes it now holds; 0 when it could not be filled.
inline std::size_t FillPipe(int fd, bool non_blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return 0;
  const std::string piece(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fd, piece.data(), piece.size())) > 0;) filled += static_cast<std::size_t>(n);
  const bool full = errno == EAGAIN;
  if (::fcntl(fd, F_SETFL, non_blocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0 || !full) return 0;
  return filled;
}

}  // namespace norvanta::test_support
