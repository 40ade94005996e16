#include "operations/inputs/held_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/files/descriptor_io.hpp"
#include "platform/files/unlinked_file.hpp"
#include "platform/memory/account.hpp"
#include "platform/memory/available_memory.hpp"

namespace norvanta::operations {

namespace {

// The most moved per call: a pipe hands over what it holds, a file up to this.
constexpr std::size_t kMostPerCall = std::size_t{1} << 30;
// The buffer of a copy the kernel cannot make itself.
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

constexpr std::string_view kWayOut = "save the input to a file and give the file's path instead";

// "1000 bytes", "1048576 bytes (1.0 MiB)", "1073741824 bytes (1.0 GiB)".
std::string SizeText(std::uint64_t bytes) {
  constexpr double kMiB = 1024.0 * 1024.0;
  if (bytes < (std::uint64_t{1} << 20)) return fmt::format("{} bytes", bytes);
  if (bytes < (std::uint64_t{1} << 30)) return fmt::format("{} bytes ({:.1f} MiB)", bytes, bytes / kMiB);
  return fmt::format("{} bytes ({:.1f} GiB)", bytes, bytes / (kMiB * 1024.0));
}

// Failures of the side that holds the bytes: no room where they go.
bool OutOfRoom(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG || error == ENOMEM; }

// Where the input's bytes go as they arrive: the memory file while they fit its bound, the
// unlinked file after.
class Holder {
 public:
  explicit Holder(const HoldingPlaces& places) : places_(places) {}

  Status Start() {
    fd_ = files::UniqueFd(::memfd_create("input", MFD_CLOEXEC));
    if (fd_.Get() >= 0) return {};
    const int why = errno;
    auto file = files::UnlinkedFile(places_.folder);
    if (!file) {
      return Fail(
          fmt::format("cannot hold the input: the system gives no memory file (memfd_create: {}) and no file "
                      "can be made in {}: {}; set TMPDIR to a folder you may write to, or {}",
                      std::strerror(why), places_.folder, file.error().Text(), kWayOut));
    }
    fd_ = *std::move(file);
    in_memory_ = false;
    memory::UncountMapping(held_);
    return {};
  }

  // Holds `bytes` (the input's first ones).
  Status Write(std::string_view bytes) {
    while (!bytes.empty()) {
      NV_TRY(MakeRoom());
      const std::size_t want = std::min<std::uint64_t>(bytes.size(), Room());
      const ssize_t n = ::write(fd_.Get(), bytes.data(), want);
      if (n < 0) {
        if (errno == EINTR) continue;
        NV_TRY(Refused(errno));
        continue;
      }
      Held(static_cast<std::uint64_t>(n));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Holds everything `from` gives until its end, inside the kernel where it can (splice from a
  // pipe, sendfile from a file), else through a buffer of the program's own.
  Status TakeFrom(int from, bool from_pipe) {
    bool in_kernel = true;
    std::vector<char> buffer;
    for (;;) {
      if (in_memory_ && places_.available && places_.available() < places_.memory_floor) {
        NV_TRY(ToFile("the memory available fell below " + SizeText(places_.memory_floor) + " while it was held"));
      }
      if (in_memory_ && Room() == 0) {
        // At the bound: an input that ends here stays in memory, one that goes on moves to the file.
        char next = 0;
        const ssize_t n = files::ReadWaiting(from, &next, 1);
        if (n < 0) return Fail(std::strerror(errno));
        if (n == 0) return {};
        NV_TRY(Write(std::string_view(&next, 1)));
      }
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(Room(), kMostPerCall));
      ssize_t moved = 0;
      if (in_kernel) {
        moved = from_pipe ? ::splice(from, nullptr, fd_.Get(), nullptr, want, SPLICE_F_MOVE)
                          : ::sendfile(fd_.Get(), from, nullptr, want);
        if (moved < 0 && (errno == EINVAL || errno == ENOSYS)) {
          in_kernel = false;  // the kernel cannot move between these two: copied through the buffer
          continue;
        }
        if (moved < 0 && OutOfRoom(errno)) {
          NV_TRY(Refused(errno));
          continue;
        }
        // An input that came non-blocking: waited for, its flag left as it is (it is shared).
        if (moved < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          if (!files::AwaitDescriptor(from, POLLIN)) return Fail(std::strerror(errno));
          continue;
        }
      } else {
        if (buffer.empty()) buffer.resize(kCopyBuffer);
        moved = files::ReadWaiting(from, buffer.data(), std::min(buffer.size(), want));
        if (moved > 0) {
          NV_TRY(Write(std::string_view(buffer.data(), static_cast<std::size_t>(moved))));
          continue;
        }
      }
      if (moved == 0) return {};
      if (moved < 0) {
        if (errno == EINTR) continue;
        return Fail(std::strerror(errno));
      }
      Held(static_cast<std::uint64_t>(moved));
    }
  }

  Result<files::UniqueFd> Done() {
    if (::lseek(fd_.Get(), 0, SEEK_SET) != 0) {
      return Fail(fmt::format("cannot read the held input: {}", std::strerror(errno)));
    }
    return std::move(fd_);
  }

 private:
  // `bytes` more are held. The memory file's pages are the command's memory like any other
  // (platform/memory/account.hpp), charged to its container too.
  void Held(std::uint64_t bytes) {
    held_ += bytes;
    if (in_memory_) memory::CountMapping(bytes);
  }

  // How many more bytes the present place takes.
  std::uint64_t Room() const {
    if (!in_memory_) return kMostPerCall;
    return places_.memory_bound > held_ ? places_.memory_bound - held_ : 0;
  }

  // Moves to the file once the memory file is at its bound.
  Status MakeRoom() {
    if (in_memory_ && Room() == 0) {
      return ToFile("it is larger than the " + SizeText(places_.memory_bound) + " of memory it may take");
    }
    return {};
  }

  // The place refused more bytes with `error`: the memory file gives way to the file; the file
  // has no more room.
  Status Refused(int error) {
    if (in_memory_) {
      return ToFile(fmt::format("memory refused more than {} of it ({})", SizeText(held_), std::strerror(error)));
    }
    return Fail(
        fmt::format("cannot hold the input: the file in {} that holds it took {} and then failed: {}; set "
                    "TMPDIR to a folder with room for it, or {}",
                    places_.folder, SizeText(held_), std::strerror(error), kWayOut));
  }

  // Goes on in an unlinked file: what the memory file holds is copied over and its memory freed.
  Status ToFile(const std::string& why) {
    auto file = files::UnlinkedFile(places_.folder);
    if (!file) {
      return Fail(
          fmt::format("cannot hold the input: {}, and no file can be made in {} for the rest: {}; set TMPDIR "
                      "to a folder with room for it, or {}",
                      why, places_.folder, file.error().Text(), kWayOut));
    }
    for (off_t at = 0; static_cast<std::uint64_t>(at) < held_;) {
      const auto left = static_cast<std::size_t>(std::min<std::uint64_t>(held_ - at, kMostPerCall));
      const ssize_t n = ::sendfile(file->Get(), fd_.Get(), &at, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        return Fail(
            fmt::format("cannot hold the input: {}, and the file in {} that was to hold it failed: {}; set "
                        "TMPDIR to a folder with room for it, or {}",
                        why, places_.folder, n < 0 ? std::strerror(errno) : "short copy", kWayOut));
      }
    }
    fd_ = *std::move(file);
    in_memory_ = false;
    memory::UncountMapping(held_);
    return {};
  }

  const HoldingPlaces& places_;
  files::UniqueFd fd_;
  bool in_memory_ = true;
  std::uint64_t held_ = 0;
};

}  // namespace

HoldingPlaces HoldingPlacesNow() {
  HoldingPlaces places;
  // Half of what the process can have now: the machine's available memory, or what its
  // container's limit leaves where that is less.
  places.memory_bound = memory::AvailableMemory() / 2;
  places.memory_floor = places.memory_bound;
  places.available = memory::AvailableMemory;
  places.folder = files::TemporaryFolder();
  return places;
}

Result<files::UniqueFd> HoldInput(int from, bool from_pipe, std::string_view first, const HoldingPlaces& places) {
  Holder holder(places);
  NV_TRY(holder.Start());
  NV_TRY(holder.Write(first));
  NV_TRY(holder.TakeFrom(from, from_pipe));
  return holder.Done();
}

}  // namespace norvanta::operations
