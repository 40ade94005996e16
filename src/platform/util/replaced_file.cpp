#include "platform/util/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/util/descriptor_io.hpp"

namespace norvanta::util {

namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 16;

Err PathError(std::string_view op, std::string_view path, int error) {
  return Err::New(fmt::format("{} {}: {}", op, path, std::strerror(error)));
}

// The file a path finally names when it is a symbolic link, so that the link stays a link.
std::string ResolveLinks(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

std::string FolderOf(const std::string& target) {
  const fs::path folder = fs::path(target).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// A name of the program's own beside `target`, for the file before it replaces the target.
Result<std::string> TemporaryName(const std::string& target) {
  auto suffix = NV_TRY(crypto::RandomHex(6));
  return (fs::path(FolderOf(target)) / fmt::format(".{}.{}.tmp", fs::path(target).filename().string(), suffix))
      .string();
}

// What names an unnamed file: linkat follows this link of /proc to the file itself.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `folder`; -1 with errno set where there is none: EOPNOTSUPP from a file
// system without them (or without /proc to name one through later), EISDIR or EINVAL from a
// kernel without O_TMPFILE.
int OpenUnnamed(const std::string& folder, mode_t mode) {
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (::access(DescriptorPath(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

}  // namespace

ReplacedFile::ReplacedFile(Kind kind, int fd, std::string target, std::string temporary, const ReplacementMode& mode)
    : kind_(kind),
      fd_(fd),
      target_(std::move(target)),
      temporary_(std::move(temporary)),
      sync_folder_(mode.sync_folder),
      pending_(temporary_) {}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : kind_(other.kind_),
      fd_(std::exchange(other.fd_, -1)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})),
      sync_folder_(other.sync_folder_),
      pending_(std::move(other.pending_)) {}

ReplacedFile::~ReplacedFile() { Abandon(); }

Result<ReplacedFile> ReplacedFile::Open(std::string_view path, const ReplacementMode& mode) {
  const std::string given(path);
  if (given.empty() || fs::path(given).filename().empty()) return Fail(PathError("open", path, EISDIR));
  std::string target = ResolveLinks(given);
  struct stat old{};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) return Fail(PathError("open", path, EISDIR));
  if (exists && !S_ISREG(old.st_mode)) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Fail(PathError("open", path, errno));
    return ReplacedFile(Kind::kDirect, fd, std::move(target), "", mode);
  }
  // An existing file must be writable by us, as it would have to be to write it in place.
  if (exists && !mode.whatever_mode && ::access(target.c_str(), W_OK) != 0) {
    return Fail(PathError("open", path, errno));
  }

  // The process's umask applies to the new file's bits, as for any file it creates; exact bits
  // are set below, and are the file's from its start.
  const mode_t created = mode.exactly.value_or(mode.new_file);
  const int unnamed = OpenUnnamed(FolderOf(target), created);
  if (unnamed < 0 && !NoUnnamedFiles(errno)) return Fail(PathError("open", path, errno));
  std::optional<ReplacedFile> file;
  if (unnamed >= 0) {
    file.emplace(ReplacedFile(Kind::kUnnamed, unnamed, std::move(target), "", mode));
  } else {
    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
      temporary = NV_TRY(TemporaryName(target));
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created);
      if (fd < 0 && errno != EEXIST) return Fail(PathError("open", path, errno));
    }
    if (fd < 0) return Fail(PathError("open", path, EEXIST));
    file.emplace(ReplacedFile(Kind::kNamed, fd, std::move(target), std::move(temporary), mode));
  }
  const std::optional<mode_t> bits = mode.exactly ? mode.exactly
                                     : exists     ? std::optional<mode_t>(old.st_mode & 07777)
                                                  : std::nullopt;
  if (bits && ::fchmod(file->fd_, *bits) != 0) return Fail(PathError("chmod", path, errno));
  return std::move(*file);
}

Status ReplacedFile::Write(std::string_view data) {
  if (fd_ < 0) return Fail(fmt::format("write {}: the file is closed", target_));
  if (const int error = WriteWaiting(fd_, data.data(), data.size()); error != 0) {
    return Fail(PathError("write", target_, error));
  }
  return {};
}

Status ReplacedFile::Abandoned(std::string_view op, int error) {
  Abandon();
  return Fail(PathError(op, target_, error));
}

void ReplacedFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  pending_.Release();
}

Status ReplacedFile::Name(bool& as_target) {
  const std::string from = DescriptorPath(fd_);
  // No target yet: the file takes its name at once, and nothing is ever left under another.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    as_target = true;
    return {};
  }
  if (errno != EEXIST) return Abandoned("link", errno);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto temporary = TemporaryName(target_);
    if (!temporary) {
      Abandon();
      return Fail(temporary.error());
    }
    // Registered before it exists, so an interrupting signal never leaves it.
    pending_ = PendingFile(*temporary);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, temporary->c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = *std::move(temporary);
      return {};
    }
    const int error = errno;
    pending_.Release();
    if (error != EEXIST) return Abandoned("link", error);
  }
  return Abandoned("link", EEXIST);
}

Status ReplacedFile::Commit() {
  if (fd_ < 0) return Fail(fmt::format("commit {}: the file is closed", target_));
  if (kind_ == Kind::kDirect) {
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return Fail(PathError("close", target_, errno));
    return {};
  }
  // Synced first, so that a full disk shows here and not after the target was replaced.
  if (::fsync(fd_) != 0) return Abandoned("sync", errno);
  bool as_target = false;
  if (kind_ == Kind::kUnnamed) NV_TRY(Name(as_target));
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int error = errno;
    if (as_target) ::unlink(target_.c_str());  // there was no target: none is left
    return Abandoned("close", error);
  }
  if (!as_target && ::rename(temporary_.c_str(), target_.c_str()) != 0) return Abandoned("rename", errno);
  temporary_.clear();
  pending_.Release();
  if (sync_folder_) {
    // The new name made durable; a failure here does not undo the replaced file.
    const int folder = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)::fsync(folder);
      ::close(folder);
    }
  }
  return {};
}

}  // namespace norvanta::util
