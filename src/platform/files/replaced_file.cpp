#include "platform/files/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "platform/crypto/random.hpp"
#include "platform/files/descriptor_io.hpp"
#include "platform/files/descriptor_path.hpp"
#include "platform/files/standard_streams.hpp"
#include "platform/files/unlinked_file.hpp"

namespace norvanta::files {

namespace {

namespace fs = std::filesystem;

constexpr int kNameAttempts = 16;
// What an output held until its commit is copied to its target in.
constexpr std::size_t kDeliveredAtOnce = std::size_t{1} << 16;

Err PathError(std::string_view op, std::string_view path, int error) {
  return Err::New(fmt::format("{} {}: {}", op, path, std::strerror(error)));
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A name of the program's own beside `name`, for the file before it replaces it.
Result<std::string> TemporaryName(const std::string& name) {
  auto suffix = NV_TRY(crypto::RandomHex(6));
  return fmt::format(".{}.{}.tmp", name, suffix);
}

// What names an unnamed file: linkat follows this link of /proc to the file itself.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// An unnamed file in `folder`; -1 with errno set where there is none: EOPNOTSUPP from a file
// system without them (or without /proc to name one through later), EISDIR or EINVAL from a
// kernel without O_TMPFILE.
int OpenUnnamed(int folder, mode_t mode) {
  const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (::access(DescriptorPath(fd).c_str(), F_OK) != 0) {
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

bool NoUnnamedFiles(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// The new file takes the old one's owner and group, or its group alone, where the process may give
// them; where it may not, the file stays the process's own.
void TakeOwner(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

}  // namespace

ReplacedFile::ReplacedFile(Kind kind, int fd, std::string target, Folder folder, std::string temporary,
                           const ReplacementMode& mode)
    : kind_(kind),
      fd_(fd),
      target_(std::move(target)),
      folder_(std::move(folder)),
      temporary_(std::move(temporary)),
      sync_folder_(mode.sync_folder),
      pending_(temporary_.empty() ? std::string() : folder_.path + "/" + temporary_) {}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : kind_(other.kind_),
      fd_(std::exchange(other.fd_, -1)),
      direct_(std::move(other.direct_)),
      truncate_(other.truncate_),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      temporary_(std::exchange(other.temporary_, {})),
      sync_folder_(other.sync_folder_),
      pending_(std::move(other.pending_)) {}

ReplacedFile::~ReplacedFile() { Abandon(); }

Result<ReplacedFile> ReplacedFile::Direct(UniqueFd file, std::string target, bool truncate,
                                          const ReplacementMode& mode) {
  if (!mode.whole) {
    if (truncate && ::ftruncate(file.Get(), 0) != 0) return Fail(PathError("open", target, errno));
    return ReplacedFile(Kind::kDirect, file.Release(), std::move(target), Folder{}, "", ReplacementMode{});
  }
  // Held until the commit, in a file of the run's own: the target gets nothing, not even its
  // truncation, before the output is whole.
  const std::string folder = TemporaryFolder();
  auto held = UnlinkedFile(folder);
  if (!held) {
    return Fail(
        fmt::format("open {}: no file can be made in {} to hold the output: {}", target, folder, held.error().Text()));
  }
  ReplacedFile out(Kind::kHeld, held->Release(), std::move(target), Folder{}, "", ReplacementMode{});
  out.direct_ = std::move(file);
  out.truncate_ = truncate;
  return out;
}

Status ReplacedFile::Deliver() {
  const int to = direct_.Get();
  if (truncate_ && ::ftruncate(to, 0) != 0) return Abandoned("write", errno);
  if (::lseek(fd_, 0, SEEK_SET) != 0) return Abandoned("read", errno);
  std::vector<char> buffer(kDeliveredAtOnce);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Abandoned("read", errno);
    if (n == 0) break;
    if (const int error = WriteWaiting(to, buffer.data(), static_cast<std::size_t>(n)); error != 0) {
      return Abandoned("write", error);
    }
  }
  ::close(std::exchange(fd_, -1));
  if (::close(direct_.Release()) != 0) return Fail(PathError("close", target_, errno));
  return {};
}

Result<ReplacedFile> ReplacedFile::Open(std::string_view path, const ReplacementMode& mode) {
  const std::string given(path);
  if (given.empty() || fs::path(given).filename().empty()) return Fail(PathError("open", path, EISDIR));
  // The program's own files (whatever_mode) are replaced whatever their bits: the path is only
  // looked at, and opened for writing where it is written in place.
  const auto writable = [&](UniqueFd& opened) -> Status {
    if (!mode.whatever_mode) return {};
    opened = UniqueFd(::open(given.c_str(), O_WRONLY | O_CLOEXEC));
    if (opened.Get() < 0) return Fail(PathError("open", path, errno));
    return {};
  };
  // One of the process's own descriptors is written through itself, whatever it is (a socket,
  // which the kernel does not open again through these links, included), as `-o -` writes
  // standard output: where the output ends, whoever shares the descriptor goes on (the shell's
  // next command in `{ ...; echo done; } > log`), and a file opened for appending is appended to.
  // Only one the run was given may be named; one that cannot take output (open for reading only,
  // or the stand-in of a closed standard stream) fails as writing to it would.
  if (const std::optional<int> own = NV_TRY(DescriptorNamedBy(given))) {
    if (const int problem = OutputDescriptorProblem(*own); problem != 0) return Fail(PathError("open", path, problem));
    UniqueFd shared(::fcntl(*own, F_DUPFD_CLOEXEC, 0));
    if (shared.Get() < 0) return Fail(PathError("open", path, errno));
    return Direct(std::move(shared), given, false, mode);
  }
  for (int attempt = 1;; ++attempt) {
    // Opened for writing, without creating or truncating anything.
    UniqueFd opened(::open(given.c_str(), (mode.whatever_mode ? O_PATH : O_WRONLY) | O_CLOEXEC));
    if (opened.Get() < 0 && errno != ENOENT) return Fail(PathError("open", path, errno));
    struct stat found{};
    if (opened.Get() >= 0) {
      if (::fstat(opened.Get(), &found) != 0) return Fail(PathError("open", path, errno));
      if (!S_ISREG(found.st_mode)) {
        NV_TRY(writable(opened));
        return Direct(std::move(opened), given, false, mode);
      }
    }
    const LastElement last = NV_TRY(FollowLastElement(given));
    if (opened.Get() >= 0 && last.descriptor) {
      NV_TRY(writable(opened));
      // Whatever file another process's descriptor has, named or not, is written, opened as the
      // plain open opens it: from its start, truncated.
      return Direct(std::move(opened), given, true, mode);
    }
    // The path's folders are followed by the kernel as the open did (".", not the folder's own
    // name, so that a last link in it is passed through as a folder on the way).
    UniqueFd folder(::open((last.folder + "/.").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) return Fail(PathError("open", path, errno));
    struct stat named{};
    const bool exists = ::fstatat(folder.Get(), last.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    // The name is the file the kernel opened, or missing as it found it.
    if (opened.Get() >= 0 ? exists && SameFile(named, found) : !exists) {
      return Beside(given, Folder{std::move(folder), last.folder, last.name}, opened.Get() >= 0 ? &found : nullptr,
                    mode);
    }
    // The path changed between the open and the look at its folder: open it again. A file whose
    // name keeps changing is written where the open found it.
    if (attempt == kNameAttempts) {
      if (opened.Get() < 0) return Fail(PathError("open", path, ENOENT));
      NV_TRY(writable(opened));
      return Direct(std::move(opened), given, true, mode);
    }
  }
}

Result<ReplacedFile> ReplacedFile::Beside(std::string target, Folder folder, const struct stat* old,
                                          const ReplacementMode& mode) {
  // Beside an existing file, a failure here is no reason of the target's own: the message says so.
  const auto cannot_make = [&](int error) {
    if (old == nullptr) return PathError("open", target, error);
    return Err::New(fmt::format("open {}: no temporary file can be made beside it: {}", target, std::strerror(error)));
  };
  // The process's umask applies to the new file's bits, as for any file it creates; exact bits
  // are set below, and are the file's from its start.
  const mode_t created = mode.exactly.value_or(mode.new_file);
  const int unnamed = OpenUnnamed(folder.fd.Get(), created);
  if (unnamed < 0 && !NoUnnamedFiles(errno)) return Fail(cannot_make(errno));
  std::optional<ReplacedFile> file;
  if (unnamed >= 0) {
    file.emplace(ReplacedFile(Kind::kUnnamed, unnamed, std::move(target), std::move(folder), "", mode));
  } else {
    int fd = -1;
    std::string temporary;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
      temporary = NV_TRY(TemporaryName(folder.name));
      fd = ::openat(folder.fd.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, created);
      if (fd < 0 && errno != EEXIST) return Fail(cannot_make(errno));
    }
    if (fd < 0) return Fail(cannot_make(EEXIST));
    file.emplace(ReplacedFile(Kind::kNamed, fd, std::move(target), std::move(folder), std::move(temporary), mode));
  }
  // Owner and group first: a change of owner clears set-id bits that the mode then gives back.
  if (old != nullptr) TakeOwner(file->fd_, *old);
  const std::optional<mode_t> bits = mode.exactly ? mode.exactly
                                     : old        ? std::optional<mode_t>(old->st_mode & 07777)
                                                  : std::nullopt;
  if (bits && ::fchmod(file->fd_, *bits) != 0) return Fail(PathError("chmod", file->target_, errno));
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
  direct_.Close();
  if (!temporary_.empty()) ::unlinkat(folder_.fd.Get(), temporary_.c_str(), 0);
  temporary_.clear();
  pending_.Release();
}

Status ReplacedFile::Name(bool& as_target) {
  const std::string from = DescriptorPath(fd_);
  const int folder = folder_.fd.Get();
  // No target yet: the file takes its name at once, and nothing is ever left under another.
  if (::linkat(AT_FDCWD, from.c_str(), folder, folder_.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    as_target = true;
    return {};
  }
  if (errno != EEXIST) return Abandoned("link", errno);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto temporary = TemporaryName(folder_.name);
    if (!temporary) {
      Abandon();
      return Fail(temporary.error());
    }
    // Registered before it exists, so an interrupting signal never leaves it.
    pending_ = PendingFile(folder_.path + "/" + *temporary);
    if (::linkat(AT_FDCWD, from.c_str(), folder, temporary->c_str(), AT_SYMLINK_FOLLOW) == 0) {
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
  if (kind_ == Kind::kHeld) return Deliver();
  // Synced first, so that a full disk shows here and not after the target was replaced.
  if (::fsync(fd_) != 0) return Abandoned("sync", errno);
  bool as_target = false;
  if (kind_ == Kind::kUnnamed) NV_TRY(Name(as_target));
  const int folder = folder_.fd.Get();
  if (::close(std::exchange(fd_, -1)) != 0) {
    const int error = errno;
    if (as_target) ::unlinkat(folder, folder_.name.c_str(), 0);  // there was no target: none is left
    return Abandoned("close", error);
  }
  if (!as_target && ::renameat(folder, temporary_.c_str(), folder, folder_.name.c_str()) != 0) {
    return Abandoned("rename", errno);
  }
  temporary_.clear();
  pending_.Release();
  if (sync_folder_) {
    // The new name made durable; a failure here does not undo the replaced file.
    const int synced = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (synced >= 0) {
      (void)::fsync(synced);
      ::close(synced);
    }
  }
  return {};
}

}  // namespace norvanta::files
