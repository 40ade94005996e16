#include "platform/files/standard_streams.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/files/descriptor_stream.hpp"

namespace norvanta::files {

namespace {

// Results are gathered into writes of this size, unless a person reads them at a terminal; records
// and messages go out as they are written.
constexpr std::size_t kStandardOutputRoom = 64 * 1024;

// Made once by TakeStandardStreams and never destroyed: the standard streams are still written at
// the process's end, from whichever thread ends it.
std::atomic<DescriptorWriteBuffer*> g_standard_output{nullptr};
std::atomic<DescriptorWriteBuffer*> g_standard_error{nullptr};

// A descriptor the run was given, with the file it had then.
struct GivenFile {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool operator<(const GivenFile& other) const { return fd < other.fd; }
};

// Noted once by TakeStandardStreams, in the order of their numbers, and never destroyed.
std::atomic<const std::vector<GivenFile>*> g_given{nullptr};

// The descriptors open now, each with its file.
std::vector<GivenFile> OpenDescriptors() {
  std::vector<GivenFile> open;
  const auto note = [&open](int fd) {
    struct stat about{};
    if (::fstat(fd, &about) == 0) open.push_back({fd, about.st_dev, about.st_ino});
  };
  if (DIR* listing = ::opendir("/proc/self/fd")) {
    // The listing's own descriptor is left out: it is closed below.
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
      int fd = -1;
      const char* end = entry->d_name + std::strlen(entry->d_name);
      if (std::from_chars(entry->d_name, end, fd).ptr == end && fd >= 0 && fd != own) note(fd);
    }
    ::closedir(listing);
  } else {
    // Without /proc no path can name a descriptor (/dev/fd and /dev/stdout lead into it): the
    // standard streams are the ones asked about.
    for (int fd = 0; fd <= 2; ++fd) note(fd);
  }
  std::sort(open.begin(), open.end());
  return open;
}

}  // namespace

bool TakeStandardStreams() {
  // Noted before any stand-in below is opened: a stand-in was not given.
  if (g_given.load() == nullptr) g_given.store(new std::vector<GivenFile>(OpenDescriptors()));
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Not closed on exec: a child started with the program's streams gets the same stand-in.
    const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (opened < 0) return false;
    // The lowest free number, which is `fd` since those below it are open by now.
    if (opened != fd) {
      const int moved = ::dup2(opened, fd);
      const int error = errno;
      ::close(opened);
      errno = error;
      if (moved < 0) return false;
    }
  }
  // Never destroyed: the standard streams are still flushed at exit.
  static auto* const standard_output =
      new DescriptorWriteBuffer(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1 ? 0 : kStandardOutputRoom);
  static auto* const standard_error = new DescriptorWriteBuffer(STDERR_FILENO, 0);
  std::cout.rdbuf(standard_output);
  std::cerr.rdbuf(standard_error);
  std::clog.rdbuf(standard_error);
  g_standard_output.store(standard_output);
  g_standard_error.store(standard_error);
  return true;
}

bool GivenDescriptor(int fd) {
  struct stat now{};
  if (fd < 0 || ::fstat(fd, &now) != 0) return false;
  const std::vector<GivenFile>* given = g_given.load();
  if (given == nullptr) return true;
  const auto found = std::lower_bound(given->begin(), given->end(), GivenFile{fd});
  return found != given->end() && found->fd == fd && found->device == now.st_dev && found->inode == now.st_ino;
}

int OutputDescriptorProblem(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  // The stand-in of a closed standard input is open for writing (so that reading it fails), and a
  // descriptor the program opened itself may be too: neither was given, and an output to either
  // fails as one to a closed stream.
  if (!GivenDescriptor(fd)) return EBADF;
  if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
  return 0;
}

void WriteStandardErrorInBackground(std::size_t room, BackgroundWriter::DroppedNote note) {
  static std::once_flag once;
  DescriptorWriteBuffer* standard_error = g_standard_error.load();
  if (standard_error == nullptr) return;
  std::call_once(once, [&] {
    // Never destroyed: its thread may wait on the descriptor until the process ends.
    static auto* const writer =
        new std::shared_ptr<BackgroundWriter>(std::make_shared<BackgroundWriter>(STDERR_FILENO, room, std::move(note)));
    standard_error->HandTo(*writer);
  });
}

void DropGatheredOutput() {
  if (DescriptorWriteBuffer* standard_output = g_standard_output.load()) standard_output->Drop();
}

bool WriteGatheredOutput(std::optional<std::chrono::steady_clock::time_point> standard_error_by) {
  bool written = true;
  if (DescriptorWriteBuffer* standard_output = g_standard_output.load()) {
    written = standard_output->WriteOut(std::nullopt);
  }
  if (DescriptorWriteBuffer* standard_error = g_standard_error.load()) {
    (void)standard_error->WriteOut(standard_error_by);
  }
  return written;
}

}  // namespace norvanta::files
