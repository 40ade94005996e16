/*
 * Measures how much of a stream is left by seeking to its end and back, and withholds the figure
 * when it is more than the physical memory, which sysconf is asked for once.
 */
#include "platform/files/stream_size.hpp"

#include <unistd.h>

#include <cstdint>

namespace norvanta::files {

std::uint64_t PhysicalMemory() {
  static const std::uint64_t bytes = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page <= 0) return std::uint64_t{1} << 32;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
  }();
  return bytes;
}

std::optional<std::size_t> RemainingSizeHint(std::istream& in) {
  in.clear();
  const std::istream::pos_type here = in.tellg();
  if (here == std::istream::pos_type(-1)) {
    in.clear();
    return std::nullopt;
  }
  std::optional<std::size_t> size;
  if (in.seekg(0, std::ios::end)) {
    const std::istream::pos_type end = in.tellg();
    if (end != std::istream::pos_type(-1) && end >= here) {
      const auto remaining = static_cast<std::uint64_t>(end - here);
      if (remaining <= PhysicalMemory()) size = static_cast<std::size_t>(remaining);
    }
  }
  // A failed seek leaves failbit set, and seekg does nothing on a failed stream, so the state is
  // cleared before going back.
  in.clear();
  in.seekg(here);
  in.clear();
  return size;
}

}  // namespace norvanta::files
