/*
 * Gathers posix_spawn file actions, which the child carries out in the order they were added: a
 * relative path given to Open depends on whether ChangeDirectory came before it.
 */
#include "platform/files/child_streams.hpp"

namespace norvanta::files {

ChildStreams::ChildStreams() { posix_spawn_file_actions_init(&actions_); }

ChildStreams::~ChildStreams() { posix_spawn_file_actions_destroy(&actions_); }

void ChildStreams::Use(int target, int fd) { posix_spawn_file_actions_adddup2(&actions_, fd, target); }

void ChildStreams::Open(int target, const std::string& path, int flags) {
  posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, 0);
}

void ChildStreams::ChangeDirectory(const std::string& folder) {
  posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
}

const posix_spawn_file_actions_t* ChildStreams::Actions() {
  // Last, after the standard streams took their descriptors.
  if (!closed_rest_) {
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    // A later call returns the same list without adding the close twice.
    closed_rest_ = true;
  }
  return &actions_;
}

}  // namespace norvanta::files
