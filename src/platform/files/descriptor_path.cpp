#include "platform/files/descriptor_path.hpp"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/files/standard_streams.hpp"

namespace norvanta::files {

namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows for one path.
constexpr int kMostLinks = 40;

Err PathError(std::string_view path, int error) {
  return Err::New(fmt::format("open {}: {}", path, std::strerror(error)));
}

std::string FolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// Whether `folder`, a real path, is this process's descriptor folder: /proc/self/fd, /dev/fd and
// /proc/PID/fd lead to /proc/PID/fd; /proc/thread-self/fd to /proc/PID/task/TID/fd. The threads
// of a process share its descriptors.
bool OwnDescriptorFolder(const std::string& folder) {
  const std::string ours = "/proc/" + std::to_string(::getpid());
  if (folder == ours + "/fd") return true;
  const std::string tasks = ours + "/task/";
  return folder.starts_with(tasks) && folder.ends_with("/fd") && folder.find('/', tasks.size()) == folder.size() - 3;
}

}  // namespace

Result<LastElement> FollowLastElement(const std::string& path) {
  std::string at = path;
  for (int hop = 0; hop <= kMostLinks; ++hop) {
    LastElement last{FolderOf(at), fs::path(at).filename().string()};
    if (last.name.empty() || last.name == "." || last.name == "..") return Fail(PathError(path, EISDIR));
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return last;
    struct statfs where{};
    if (::statfs(last.folder.c_str(), &where) == 0 && where.f_type == PROC_SUPER_MAGIC) {
      last.descriptor = true;
      return last;
    }
    char text[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text);
    if (n < 0) return Fail(PathError(path, errno));
    if (static_cast<std::size_t>(n) == sizeof text) return Fail(PathError(path, ENAMETOOLONG));
    const std::string target(text, static_cast<std::size_t>(n));
    at = target.starts_with('/') ? target : last.folder + "/" + target;
  }
  return Fail(PathError(path, ELOOP));
}

Result<std::optional<int>> DescriptorNamedBy(std::string_view path) {
  // A path that cannot be followed names no descriptor: opening it tells why. One whose last
  // element is a number in the process's descriptor folder names a descriptor whether it is open
  // or not: a closed one has no link there.
  const Result<LastElement> followed = FollowLastElement(std::string(path));
  if (!followed) return std::optional<int>();
  const LastElement& last = *followed;
  int fd = -1;
  const char* end = last.name.data() + last.name.size();
  if (last.name.size() > 9 || std::from_chars(last.name.data(), end, fd).ptr != end || fd < 0) {
    return std::optional<int>();
  }
  char real[PATH_MAX];
  if (::realpath(last.folder.c_str(), real) == nullptr || !OwnDescriptorFolder(real)) return std::optional<int>();
  if (!GivenDescriptor(fd)) return Fail(PathError(path, EBADF));
  return std::optional<int>(fd);
}

}  // namespace norvanta::files
