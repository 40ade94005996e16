/*
 * Replaces a file by writing a temporary one in the same directory and renaming it over the
 * target. Create opens the temporary file; the content then goes in through Commit(content) or
 * through Fd() followed by Commit(), which syncs, closes and renames in that order. A failed step,
 * or destruction before a commit, runs Abandon, which removes the temporary file and leaves the
 * target as it was.
 */
#include "operations/downloads/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/crypto/random.hpp"

namespace norvanta::operations {

namespace {

Err ReplacedFileError(std::string_view op, const std::string& path, int error) {
  return Err::New(std::string(op) + " " + path + ": " + std::strerror(error));
}

}  // namespace

Result<ReplacedFile> ReplacedFile::Create(std::string_view path) {
  std::filesystem::path target(path);
  // A path that ends in a slash names a directory and leaves no file name to build on.
  if (target.filename().empty()) return Fail(ReplacedFileError("open", std::string(path), EISDIR));
  auto suffix = NV_TRY(crypto::RandomHex(8));
  std::filesystem::path temporary = target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
  const std::string name = temporary.string();
  // O_EXCL makes the call fail if the name already exists, rather than write into another file.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(ReplacedFileError("open", std::string(path), errno));
  struct stat existing{};
  // open() applied the umask, so the mode of an existing regular target is set explicitly; if that
  // fails, the commit can still go ahead.
  if (::stat(std::string(path).c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    (void)::fchmod(fd, existing.st_mode & 07777);
  }
  return ReplacedFile(std::string(path), name, fd);
}

ReplacedFile::ReplacedFile(ReplacedFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(other.fd_),
      pending_(std::move(other.pending_)) {
  // Leaves the source owning nothing, so its destructor neither closes the descriptor nor removes
  // the file.
  other.fd_ = -1;
  other.temporary_.clear();
}

ReplacedFile::~ReplacedFile() { Abandon(); }

// Can run repeatedly, as each step clears what it released. The file is unlinked before `pending_`
// lets go, so an interrupting signal in between still finds it registered.
void ReplacedFile::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  pending_.Release();
}

Status ReplacedFile::Commit(std::string_view content) {
  if (fd_ < 0) return Fail("file already committed");
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The message is built first, because the calls in Abandon may change errno.
      Err e = ReplacedFileError("write", target_, errno);
      Abandon();
      return Fail(e);
    }
    // write() may take only part of the data; the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
  return Commit();
}

Status ReplacedFile::Commit() {
  if (fd_ < 0) return Fail("file already committed");
  // Synced before the rename, so the target's name does not come to point at content that has not
  // reached the disk.
  if (::fsync(fd_) != 0) {
    Err e = ReplacedFileError("sync", target_, errno);
    Abandon();
    return Fail(e);
  }
  int fd = fd_;
  // Cleared before close(), so that Abandon does not close the same number again after a failure,
  // when it may already belong to another file.
  fd_ = -1;
  if (::close(fd) != 0) {
    Err e = ReplacedFileError("close", target_, errno);
    Abandon();
    return Fail(e);
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    Err e = ReplacedFileError("rename", target_, errno);
    Abandon();
    return Fail(e);
  }
  // The temporary name is gone after the rename; clearing it keeps the destructor from unlinking
  // that path.
  temporary_.clear();
  pending_.Release();
  return {};
}

}  // namespace norvanta::operations
