#pragma once
// The advisory lock that puts the runs changing one saved login in a row: a refresh holds it from
// reading the file again to writing the renewed login, a save while it writes, a logout while it
// removes the file. So a run that waited reads what the one before it left, a refresh never
// spends a refresh token another run has already spent, and a logout is never undone.
//
// It is an flock on "<file>.lock" beside the credentials file (mode 0600, empty, never removed),
// not on the file itself, which every save replaces by a new one. A run that cannot make the lock
// file, because its folder does not exist or may not be written, goes on without the lock: it can
// neither write nor remove the credentials file there either. A lock path that names no regular
// file (a device, a pipe) is refused, never locked. The credentials file's own operations take it
// only where the file is a regular one or none (credential.hpp).
#include <string>

#include "platform/result/result.hpp"

namespace norvanta::credentials {

class LoginLock {
 public:
  // Waits until this run holds the lock of the credentials file at `path`. Errors:
  // "lock <lock file>: <reason>".
  static Result<LoginLock> Take(const std::string& path);

  LoginLock(LoginLock&& other) noexcept;
  LoginLock& operator=(LoginLock&&) = delete;
  LoginLock(const LoginLock&) = delete;
  LoginLock& operator=(const LoginLock&) = delete;
  // Releases the lock.
  ~LoginLock();

  // The lock file of the credentials file at `path`.
  static std::string FileOf(const std::string& path);

 private:
  explicit LoginLock(int fd) : fd_(fd) {}
  int fd_;  // -1: going on without the lock
};

}  // namespace norvanta::credentials
