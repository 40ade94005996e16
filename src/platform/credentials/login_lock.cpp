#include "platform/credentials/login_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace norvanta::credentials {

namespace {

// The lock file cannot be made where the credentials file cannot be written or removed either.
bool FolderClosed(int error) { return error == ENOENT || error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::string LoginLock::FileOf(const std::string& path) { return path + ".lock"; }

Result<LoginLock> LoginLock::Take(const std::string& path) {
  const std::string lock_file = FileOf(path);
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    if (FolderClosed(errno)) return LoginLock(-1);
    return Fail(fmt::format("lock {}: {}", lock_file, std::strerror(errno)));
  }
  // The lock is a regular file: a device or a pipe in its place is neither locked nor used.
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(fmt::format("lock {}: {}", lock_file, std::strerror(error)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(fmt::format("lock {}: not a regular file", lock_file));
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int error = errno;
    ::close(fd);
    return Fail(fmt::format("lock {}: {}", lock_file, std::strerror(error)));
  }
  return LoginLock(fd);
}

LoginLock::LoginLock(LoginLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

// Closing the only descriptor of the open file releases its lock.
LoginLock::~LoginLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace norvanta::credentials
