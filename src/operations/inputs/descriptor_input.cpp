#include "operations/inputs/descriptor_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files/descriptor_io.hpp"
#include "platform/files/descriptor_stream.hpp"
#include "platform/files/unique_fd.hpp"

namespace norvanta::operations {

namespace {

// A pipe's own buffer, raised so that a writer on the other end is switched with less often.
constexpr int kPipeRoom = 1 << 20;

// Up to `count` of the first bytes `fd` gives (fewer at its end).
Result<std::string> ReadFirst(int fd, std::size_t count) {
  std::string first(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = files::ReadWaiting(fd, first.data() + got, count - got);
    if (n < 0) return Fail(std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  first.resize(got);
  return first;
}

}  // namespace

std::shared_ptr<std::istream> OwningStream(int fd) { return std::make_shared<files::DescriptorStream>(fd); }

Result<std::shared_ptr<std::istream>> OpenDescriptor(int fd, InputNeed need, const HoldingPlaces& places) {
  struct stat about{};
  if (::fstat(fd, &about) != 0) return Fail(std::strerror(errno));
  // A file given from its start is read where it lies, through an opening of its own so that
  // the reader's seeks leave the caller's position alone.
  if (S_ISREG(about.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (own >= 0) return std::make_shared<files::DescriptorStream>(own);
    // Without /proc the file is copied as any other input is.
  }
  const bool is_pipe = S_ISFIFO(about.st_mode);
  if (is_pipe) (void)::fcntl(fd, F_SETPIPE_SZ, kPipeRoom);  // best effort: a limit of the system may refuse it
  if (need == InputNeed::kOnePass) {
    // Read as it flows, from where it stands: a descriptor of its own, so the caller may close
    // theirs.
    files::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (own.Get() < 0) return Fail(std::strerror(errno));
    return std::make_shared<files::DescriptorStream>(own.Release());
  }
  auto first = ReadFirst(fd, FirstBytesChecked(need));
  if (!first) return Fail(first.error());
  NV_TRY(CheckFirstBytes(need, *first));
  auto held = NV_TRY(HoldInput(fd, is_pipe, *first, places));
  // A file read on from where it stood is held as it was until its end: one whose size changed
  // meanwhile was changed while it was read.
  struct stat after{};
  if (S_ISREG(about.st_mode) && (::fstat(fd, &after) != 0 || after.st_size != about.st_size)) {
    return Fail(std::string(files::kChangedWhileReadReason));
  }
  return std::make_shared<files::DescriptorStream>(held.Release());
}

}  // namespace norvanta::operations
