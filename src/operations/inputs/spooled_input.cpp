#include "operations/inputs/spooled_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <string>
#include <vector>

#include "platform/util/unique_fd.hpp"

namespace norvanta::operations {

namespace {

// A stream that owns its descriptor (closed with the stream).
class DescriptorStream final : public std::istream {
 public:
  explicit DescriptorStream(int fd) : std::istream(nullptr), buffer_(fd, std::ios::in | std::ios::binary) {
    rdbuf(&buffer_);
  }

 private:
  __gnu_cxx::stdio_filebuf<char> buffer_;
};

Err SystemError(const char* what) { return Err::New(std::string(what) + ": " + std::strerror(errno)); }

// The most moved per call: a pipe hands over what it holds, a file up to this.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
// The pipe's own buffer, raised so that a writer on the other end is switched with less often.
constexpr int kPipeRoom = 1 << 20;

// Moves everything `from` gives into `to` inside the kernel where it can (splice from a pipe,
// sendfile from a file), else through a buffer of the program's own.
Status CopyAll(int from, int to, bool is_pipe) {
  if (is_pipe) {
    (void)::fcntl(from, F_SETPIPE_SZ, kPipeRoom);  // best effort: a limit of the system may refuse it
    for (;;) {
      const ssize_t moved = ::splice(from, nullptr, to, nullptr, kMostPerCall, SPLICE_F_MOVE);
      if (moved == 0) return {};
      if (moved > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != ENOSYS) return Fail(SystemError("read"));
      break;  // the kernel cannot splice this pair: copied below
    }
  } else {
    for (;;) {
      const ssize_t moved = ::sendfile(to, from, nullptr, kMostPerCall);
      if (moved == 0) return {};
      if (moved > 0) continue;
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != ENOSYS) return Fail(SystemError("read"));
      break;
    }
  }
  std::vector<char> buffer(kPipeRoom);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return {};
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read"));
    }
    for (ssize_t written = 0; written < got;) {
      const ssize_t n = ::write(to, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(SystemError("hold input"));
      }
      written += n;
    }
  }
}

}  // namespace

Result<std::shared_ptr<std::istream>> SpoolDescriptor(int fd) {
  struct stat about{};
  if (::fstat(fd, &about) != 0) return Fail(SystemError("read"));
  // A file given from its start is read where it lies, through an opening of its own so that
  // the reader's seeks leave the caller's position alone.
  if (S_ISREG(about.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (own >= 0) return std::make_shared<DescriptorStream>(own);
    // Without /proc the file is copied as any other input is.
  }
  util::UniqueFd held(::memfd_create("input", MFD_CLOEXEC));
  if (held.Get() < 0) return Fail(SystemError("hold input"));
  NV_TRY(CopyAll(fd, held.Get(), S_ISFIFO(about.st_mode)));
  if (::lseek(held.Get(), 0, SEEK_SET) != 0) return Fail(SystemError("hold input"));
  return std::make_shared<DescriptorStream>(held.Release());
}

}  // namespace norvanta::operations
