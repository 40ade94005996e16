#pragma once
// The memory the process can have: the machine's, or its container's limit where that is smaller
// (container_memory.hpp). What it can have now is what the kernel reports as available (free
// memory and the caches it can drop), not the whole, which is never available whole; in a
// container, no more than its limit leaves.
#include <cstdint>
#include <string>
#include <string_view>

namespace norvanta::memory {

struct MemoryFigures {
  // The machine's memory, or its container's limit where that is smaller.
  std::uint64_t total = 0;
  // Where `total` comes from: "the machine's memory" or "the container's memory limit (FILE)".
  std::string total_from;
  // What can be given now without swapping: MemAvailable of /proc/meminfo (without it, the free
  // pages the system reports), or what the container's limit leaves where that is less.
  std::uint64_t available = 0;
  // Where `available` comes from: "the machine's available memory" or "what the container's
  // memory limit (FILE) leaves".
  std::string available_from;
};

// The figures now; `root` is put before every path read (a test's fake root; "" for the system's).
MemoryFigures ReadMemoryFigures(std::string_view root = {});

// ReadMemoryFigures().available, with the container's files found once for the process.
std::uint64_t AvailableMemory();

}  // namespace norvanta::memory
