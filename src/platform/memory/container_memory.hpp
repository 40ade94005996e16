#pragma once
// The memory limit of the control group the process runs in: what a container (Docker,
// Kubernetes, a systemd unit) allows it, which the machine's own figures do not show. Read from
// the process's own entries: /proc/self/cgroup names its group, /proc/self/mountinfo where that
// group's hierarchy is mounted, and the group's files hold the limit and what is charged to it
// (version 2: memory.max, memory.current; version 1: memory.limit_in_bytes,
// memory.usage_in_bytes). A group is held to the smallest limit of itself and the groups above
// it, so those are read too, up to the mount's root.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvanta::memory {

// Where the process's group keeps its memory figures: its folder and those above it within the
// mount, the group's own first.
struct ContainerMemoryFiles {
  bool version1 = false;
  std::vector<std::string> folders;
};

// The smallest limit found, and the room left under every limit.
struct ContainerMemory {
  std::uint64_t limit = 0;
  std::string limit_file;  // the file the limit was read from
  // The least any group with a limit still has room for: its limit less what is charged to it,
  // the file cache it holds unused left out (the kernel takes that back at once when the group
  // needs room). A group above may hold little room with a large limit when its other members
  // use it, so this is not always the room under the smallest limit.
  std::uint64_t left = 0;
};

// Finds the process's group; nothing when it has no memory controller that can be read, or when
// the group's path leaves the mount (a process moved out of its namespace's root, "/../x"), whose
// folders are not the process's own.
// `root` is put before every path (a test's fake root; "" for the system's own).
std::optional<ContainerMemoryFiles> FindContainerMemory(std::string_view root = {});

// The group's limit and room now; nothing when neither it nor a group above it has one ("max", or
// the largest value version 1 writes for none).
std::optional<ContainerMemory> ReadContainerMemory(const ContainerMemoryFiles& files);

}  // namespace norvanta::memory
