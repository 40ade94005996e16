#include "platform/util/standard_streams.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iostream>
#include <memory>
#include <mutex>

#include "platform/util/descriptor_stream.hpp"
#include "platform/util/exit_deadline.hpp"

namespace norvanta::util {

namespace {

// Results are gathered into writes of this size, unless a person reads them at a terminal; records
// and messages go out as they are written.
constexpr std::size_t kStandardOutputRoom = 64 * 1024;

// Made once by TakeStandardStreams and never destroyed: the standard streams are still written at
// the process's end, from whichever thread ends it.
std::atomic<DescriptorWriteBuffer*> g_standard_output{nullptr};
std::atomic<DescriptorWriteBuffer*> g_standard_error{nullptr};

// The standard streams TakeStandardStreams found closed (bit `fd`), and the file it opened in their
// place, written once before anything else runs.
std::atomic<unsigned> g_stand_ins{0};
dev_t g_stand_in_device = 0;
ino_t g_stand_in_inode = 0;

}  // namespace

bool TakeStandardStreams() {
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
    struct stat null{};
    if (::fstat(fd, &null) == 0) {
      g_stand_in_device = null.st_dev;
      g_stand_in_inode = null.st_ino;
      g_stand_ins.fetch_or(1u << fd);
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

int OutputDescriptorProblem(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if ((flags & O_ACCMODE) == O_RDONLY) return EBADF;
  // The stand-in of a closed standard input is open for writing (so that reading it fails): as an
  // output it stands for the closed stream all the same.
  struct stat now{};
  if (fd >= 0 && fd <= 2 && (g_stand_ins.load() & (1u << fd)) != 0 && ::fstat(fd, &now) == 0 &&
      now.st_dev == g_stand_in_device && now.st_ino == g_stand_in_inode) {
    return EBADF;
  }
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

bool WriteGatheredOutput() {
  bool written = true;
  if (DescriptorWriteBuffer* standard_output = g_standard_output.load()) {
    written = standard_output->WriteOut(std::nullopt);
  }
  if (DescriptorWriteBuffer* standard_error = g_standard_error.load()) {
    (void)standard_error->WriteOut(ExitDeadline());
  }
  return written;
}

}  // namespace norvanta::util
