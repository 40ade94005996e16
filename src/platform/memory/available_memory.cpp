/*
 * Works out how much memory the process has to go on: the machine's figures, each replaced by the
 * container's where that is smaller. ReadMemoryFigures looks up the container's files at each
 * call, and AvailableMemory keeps those it found first. Both end in Figures, which pairs each
 * number with words naming its source.
 */
#include "platform/memory/available_memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "platform/memory/container_memory.hpp"

namespace norvanta::memory {

namespace {

// MemTotal and MemAvailable of meminfo, in bytes; the system's page counts where one is missing.
struct MachineMemory {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};

std::uint64_t Pages(int name) {
  // sysconf answers -1 where it has no figure, so the sign is tested before the casts, which would
  // turn -1 into a huge size.
  const long pages = ::sysconf(name);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

MachineMemory ReadMachineMemory(std::string_view root) {
  MachineMemory machine;
  std::optional<std::uint64_t> total, available;
  std::ifstream meminfo(std::string(root) + "/proc/meminfo");
  for (std::string key; meminfo >> key && !(total && available);) {
    std::uint64_t kib = 0;
    std::string unit;
    // A line of 2048 kB gives 2097152 bytes; with another unit the figure stays empty and the page
    // counts stand in.
    if ((key == "MemTotal:" || key == "MemAvailable:") && meminfo >> kib >> unit && unit == "kB") {
      (key == "MemTotal:" ? total : available) = kib * 1024;
    }
    meminfo.ignore(256, '\n');
  }
  machine.total = total ? *total : Pages(_SC_PHYS_PAGES);
  machine.available = available ? *available : Pages(_SC_AVPHYS_PAGES);
  return machine;
}

MemoryFigures Figures(std::string_view root, const std::optional<ContainerMemoryFiles>& files) {
  const MachineMemory machine = ReadMachineMemory(root);
  MemoryFigures figures{machine.total, "the machine's memory", machine.available, "the machine's available memory"};
  const std::optional<ContainerMemory> container = files ? ReadContainerMemory(*files) : std::nullopt;
  if (!container) return figures;
  // Each figure is compared on its own: with 16 GiB and 3 available, a container of 8 GiB with 5
  // left lowers only the total.
  if (container->limit < figures.total) {
    figures.total = container->limit;
    figures.total_from = "the container's memory limit (" + container->limit_file + ")";
  }
  if (container->left < figures.available) {
    figures.available = container->left;
    figures.available_from = "what the container's memory limit (" + container->limit_file + ") leaves";
  }
  return figures;
}

}  // namespace

MemoryFigures ReadMemoryFigures(std::string_view root) { return Figures(root, FindContainerMemory(root)); }

// If the first call finds no container, later ones give the machine's figure alone.
std::uint64_t AvailableMemory() {
  // The process's group is looked up once; its figures are read at each call.
  static const std::optional<ContainerMemoryFiles> files = FindContainerMemory();
  return Figures({}, files).available;
}

}  // namespace norvanta::memory
