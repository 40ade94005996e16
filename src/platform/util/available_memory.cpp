/*
 * Asks the kernel's memory table first and falls back to counting free pages, giving 0 when
 * neither answers.
 */
#include "platform/util/available_memory.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

namespace norvanta::util {

std::uint64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    std::uint64_t kib = 0;
    std::string unit;
    // The kernel's kB is 1024 bytes, so 2048 kB returns 2097152.
    if (key == "MemAvailable:" && meminfo >> kib >> unit && unit == "kB") return kib * 1024;
    meminfo.ignore(256, '\n');
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

}  // namespace norvanta::util
