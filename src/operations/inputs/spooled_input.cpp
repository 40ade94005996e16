#include "operations/inputs/spooled_input.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <string>
#include <vector>

#include <fmt/format.h>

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

Status WriteAll(int to, const char* bytes, std::size_t size) {
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::write(to, bytes + written, size - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("hold input"));
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// Moves everything `from` gives into `to`, inside the kernel where it can (splice from a pipe,
// sendfile from a file), else through a buffer of the program's own. More than `most` bytes fail.
Status CopyAll(int from, int to, bool is_pipe, std::uint64_t most) {
  if (is_pipe) (void)::fcntl(from, F_SETPIPE_SZ, kPipeRoom);  // best effort: a limit of the system may refuse it
  bool in_kernel = true;
  std::vector<char> buffer;
  for (std::uint64_t total = 0;;) {
    // One byte past the bound is enough to tell an input that is too large.
    const std::uint64_t room = most - total;
    const auto want = static_cast<std::size_t>(room < kMostPerCall ? room + 1 : kMostPerCall);
    ssize_t moved = 0;
    if (in_kernel) {
      moved = is_pipe ? ::splice(from, nullptr, to, nullptr, want, SPLICE_F_MOVE) : ::sendfile(to, from, nullptr, want);
      if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
        in_kernel = false;  // the kernel cannot move between these two: copied through the buffer
        continue;
      }
    } else {
      if (buffer.empty()) buffer.resize(kPipeRoom);
      moved = ::read(from, buffer.data(), std::min(buffer.size(), want));
      if (moved > 0) NV_TRY(WriteAll(to, buffer.data(), static_cast<std::size_t>(moved)));
    }
    if (moved == 0) return {};
    if (moved < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("read"));
    }
    total += static_cast<std::uint64_t>(moved);
    if (total > most) return Fail(fmt::format("the input is larger than {} bytes", most));
  }
}

}  // namespace

Result<std::shared_ptr<std::istream>> SpoolDescriptor(int fd, std::uint64_t most) {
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
  NV_TRY(CopyAll(fd, held.Get(), S_ISFIFO(about.st_mode), most));
  if (::lseek(held.Get(), 0, SEEK_SET) != 0) return Fail(SystemError("hold input"));
  return std::make_shared<DescriptorStream>(held.Release());
}

}  // namespace norvanta::operations
