#pragma once
// What a child process starts with: its three standard streams as the caller sets them, an
// optional working folder, and no other descriptor of this process. Every descriptor from 3 up
// is closed in the child whatever its close-on-exec flag, so a socket or file opened by a library
// (or by another thread in the moment before it marked it close-on-exec) never outlives its use
// in a child: a listening socket co-owned by a child would keep accepting after the server ended.
#include <spawn.h>

#include <string>

namespace norvanta::files {

class ChildStreams {
 public:
  ChildStreams();
  ~ChildStreams();
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;

  // The child's standard stream `target` (0, 1 or 2) is this process's descriptor `fd`.
  void Use(int target, int fd);
  // The child's standard stream `target` is `path` opened with `flags`.
  void Open(int target, const std::string& path, int flags);
  // The child starts in `folder`.
  void ChangeDirectory(const std::string& folder);
  // The actions for posix_spawn: those above, then every other descriptor closed.
  const posix_spawn_file_actions_t* Actions();

 private:
  posix_spawn_file_actions_t actions_;
  bool closed_rest_ = false;
};

}  // namespace norvanta::files
