#pragma once
// A small file system of a test's own: a tmpfs of a few pages, mounted in a private mount
// namespace that only a short-lived helper process enters, so that the machine's mounts never
// change (the mount point stays an empty folder of the scratch tree everywhere else). The test gets
// descriptors of files made on it, passed back over a socket, with which it fills the file system,
// frees it again and reads what was written there; the file system goes away with the last of
// them. A mount namespace and a mount take root (CAP_SYS_ADMIN): where they cannot be had, the
// reason is given, for the test to be skipped with it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/unique_fd.hpp"

namespace norvanta::test_support {

struct SmallFiles {
  std::vector<files::UniqueFd> files;  // open for reading and writing, in the order of the names
  std::string why_not;                 // why no such file system could be had
  explicit operator bool() const { return why_not.empty(); }
};

// Makes the files `names` (at most 4) on a file system of `bytes` mounted on `mount_point`, an
// empty folder of the test's scratch tree, in a mount namespace of a helper's own.
inline SmallFiles OnSmallFileSystem(const std::filesystem::path& mount_point, std::size_t bytes,
                                    const std::vector<std::string>& names) {
  constexpr std::size_t kMostFiles = 4;
  if (names.empty() || names.size() > kMostFiles) return {{}, "between 1 and 4 files"};
  // Everything the helper uses is made before it starts: after fork it makes system calls only,
  // as the child of a process with threads must.
  const std::string mount_at = mount_point.string();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back((mount_point / name).string());
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {{}, "socketpair failed"};
  files::UniqueFd ours(ends[0]);
  files::UniqueFd theirs(ends[1]);
  struct Report {
    int step = 0;  // 0: done, else the step that failed
    int error = 0;
  };
  union Control {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(int) * kMostFiles)];
  };
  const pid_t helper = ::fork();
  if (helper < 0) return {{}, std::string("fork: ") + std::strerror(errno)};
  if (helper == 0) {
    Report report;
    std::array<int, kMostFiles> fds{};
    if (::unshare(CLONE_NEWNS) != 0) {
      report = {1, errno};
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      report = {2, errno};
    } else if (::mount("tmpfs", mount_at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, options.c_str()) != 0) {
      report = {3, errno};
    } else {
      for (std::size_t i = 0; i < paths.size() && report.step == 0; ++i) {
        fds[i] = ::open(paths[i].c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fds[i] < 0) report = {4, errno};
      }
    }
    iovec data{&report, sizeof report};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    Control control{};
    if (report.step == 0) {
      message.msg_control = control.bytes;
      message.msg_controllen = CMSG_SPACE(sizeof(int) * paths.size());
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int) * paths.size());
      std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * paths.size());
    }
    const bool sent = ::sendmsg(theirs.Get(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof report);
    ::_exit(sent ? 0 : 1);
  }
  theirs.Close();
  Report report{-1, 0};
  iovec data{&report, sizeof report};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  Control control{};
  message.msg_control = control.bytes;
  message.msg_controllen = sizeof control.bytes;
  ssize_t got;
  do {
    got = ::recvmsg(ours.Get(), &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  int ended = 0;
  while (::waitpid(helper, &ended, 0) < 0 && errno == EINTR) {
  }
  SmallFiles made;
  if (got != static_cast<ssize_t>(sizeof report)) return {{}, "the helper that mounts the file system gave no answer"};
  if (report.step != 0) {
    static constexpr const char* kSteps[] = {"", "unshare a mount namespace", "make the mounts private",
                                             "mount a tmpfs", "make a file on it"};
    return {{},
            std::string("no small file system of the test's own (") + kSteps[report.step] + ": " +
                std::strerror(report.error) + "; it takes root)"};
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      made.files.emplace_back(fd);
    }
  }
  if (made.files.size() != names.size()) return {{}, "the helper passed back no files"};
  return made;
}

// Writes to `fd` until the file system it is on has no room left; false when it never said so.
inline bool FillUp(int fd) {
  const std::string piece(64 * 1024, 'f');
  for (;;) {
    const ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == ENOSPC;
  }
}

}  // namespace norvanta::test_support
