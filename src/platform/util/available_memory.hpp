#pragma once
// The memory the machine can give now without swapping: what the kernel reports as available
// (free memory and the caches it can drop), not the machine's whole memory, which is never
// available whole.
#include <cstdint>

namespace norvanta::util {

// MemAvailable of /proc/meminfo in bytes; without it, the free pages the system reports.
std::uint64_t AvailableMemory();

}  // namespace norvanta::util
