#include "platform/memory/container_memory.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "platform/strings/text_split.hpp"

namespace norvanta::memory {

namespace {

// Version 1 writes a page-aligned 2^63 - 1 for no limit; no machine has a quarter of that.
constexpr std::uint64_t kNoLimitAbove = std::uint64_t{1} << 62;

// mountinfo writes a space, tab, line feed and backslash of a path as \ and three octal digits.
std::string Unescaped(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const char* const digits = field.data() + i + 1;
      int value = 0;
      if (std::from_chars(digits, digits + 3, value, 8).ptr == digits + 3) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::optional<std::uint64_t> Number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// A file of the group, at most its first `limit` bytes: a number file holds one value, memory.stat
// a few dozen lines.
std::optional<std::string> FileText(const std::string& path, std::size_t limit = 64) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// The value of `key` in a file of "key value" lines (memory.stat).
std::optional<std::uint64_t> Field(const std::string& path, std::string_view key) {
  const std::optional<std::string> text = FileText(path, 64 * 1024);
  if (!text) return std::nullopt;
  for (std::string_view line : strings::SplitAt(*text, '\n')) {
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ') {
      return Number(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

// The group's path within the hierarchy that /proc/self/cgroup gives for the memory controller
// of version 1, or for the one hierarchy of version 2.
struct GroupPath {
  std::optional<std::string> version1;
  std::optional<std::string> version2;
};

GroupPath GroupPaths(std::string_view root) {
  GroupPath paths;
  std::ifstream in(std::string(root) + "/proc/self/cgroup");
  // "4:memory:/docker/abc", "5:cpu,memory:/x" (version 1); "0::/user.slice/x" (version 2).
  for (std::string line; std::getline(in, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers = std::string_view(line).substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (controllers.empty() && line.substr(0, first) == "0") {
      paths.version2 = path;
      continue;
    }
    for (std::string_view controller : strings::SplitAt(controllers, ',')) {
      if (controller == "memory") paths.version1 = path;
    }
  }
  return paths;
}

struct Mount {
  std::string root;   // the folder of the hierarchy that is mounted
  std::string point;  // where
};

// The mounts of the version 1 hierarchy holding the memory controller and of version 2.
struct Mounts {
  std::optional<Mount> version1;
  std::optional<Mount> version2;
};

Mounts CgroupMounts(std::string_view root) {
  Mounts mounts;
  std::ifstream in(std::string(root) + "/proc/self/mountinfo");
  // "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory"
  for (std::string line; std::getline(in, line);) {
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    const std::vector<std::string_view> before = strings::SplitAt(std::string_view(line).substr(0, dash), ' ');
    const std::vector<std::string_view> after = strings::SplitAt(std::string_view(line).substr(dash + 3), ' ');
    if (before.size() < 5 || after.size() < 3) continue;
    Mount mount{Unescaped(before[3]), Unescaped(before[4])};
    if (after[0] == "cgroup2") {
      if (!mounts.version2) mounts.version2 = std::move(mount);
      continue;
    }
    if (after[0] != "cgroup" || mounts.version1) continue;
    const std::vector<std::string_view> options = strings::SplitAt(after[2], ',');
    if (std::find(options.begin(), options.end(), "memory") != options.end()) mounts.version1 = std::move(mount);
  }
  return mounts;
}

// The group's folder and those above it up to the mount's root; nothing when the group's path
// leaves the hierarchy.
std::optional<std::vector<std::string>> Folders(std::string_view root, const Mount& mount, const std::string& group) {
  // A group outside its namespace's root is written with ".." steps ("/../sibling").
  if (group.empty() || group.front() != '/') return std::nullopt;
  for (std::string_view step : strings::SplitAt(group, '/')) {
    if (step == "..") return std::nullopt;
  }
  // The group's path is within the hierarchy; the mount shows the part below its own root.
  std::string below;
  if (mount.root == "/") {
    below = group;
  } else if (group == mount.root) {
    below = "/";
  } else if (group.size() > mount.root.size() && group.compare(0, mount.root.size(), mount.root) == 0 &&
             group[mount.root.size()] == '/') {
    below = group.substr(mount.root.size());
  } else {
    // Outside the mounted part as the namespace shows it (the group is the namespace's own root
    // seen from within): read at the mount point.
    below = "/";
  }
  const std::string point = std::string(root) + (mount.point == "/" ? "" : mount.point);
  std::vector<std::string> folders;
  while (!below.empty() && below != "/") {
    folders.push_back(point + below);
    below.erase(below.rfind('/'));
  }
  folders.push_back(point);
  return folders;
}

}  // namespace

std::optional<ContainerMemoryFiles> FindContainerMemory(std::string_view root) {
  const GroupPath group = GroupPaths(root);
  const Mounts mounts = CgroupMounts(root);
  // A memory controller of version 1 is where the memory is counted even beside a version 2
  // hierarchy (a hybrid system's, which then has no memory controller of its own).
  const bool version1 = group.version1 && mounts.version1;
  if (!version1 && !(group.version2 && mounts.version2)) return std::nullopt;
  std::optional<std::vector<std::string>> folders =
      version1 ? Folders(root, *mounts.version1, *group.version1) : Folders(root, *mounts.version2, *group.version2);
  if (!folders) return std::nullopt;
  return ContainerMemoryFiles{version1, std::move(*folders)};
}

std::optional<ContainerMemory> ReadContainerMemory(const ContainerMemoryFiles& files) {
  const char* limit_name = files.version1 ? "/memory.limit_in_bytes" : "/memory.max";
  const char* usage_name = files.version1 ? "/memory.usage_in_bytes" : "/memory.current";
  const char* inactive_key = files.version1 ? "total_inactive_file" : "inactive_file";
  std::optional<ContainerMemory> read;
  for (const std::string& folder : files.folders) {
    const std::optional<std::string> text = FileText(folder + limit_name);
    const std::optional<std::uint64_t> limit = text ? Number(*text) : std::nullopt;  // "max": none
    if (!limit || *limit >= kNoLimitAbove) continue;
    const std::optional<std::string> usage_text = FileText(folder + usage_name);
    const std::uint64_t usage = usage_text ? Number(*usage_text).value_or(0) : 0;
    const std::uint64_t unused_cache = Field(folder + "/memory.stat", inactive_key).value_or(0);
    const std::uint64_t charged = usage > unused_cache ? usage - unused_cache : 0;
    const std::uint64_t left = *limit > charged ? *limit - charged : 0;
    if (!read) {
      read = ContainerMemory{*limit, folder + limit_name, left};
      continue;
    }
    if (*limit < read->limit) {
      read->limit = *limit;
      read->limit_file = folder + limit_name;
    }
    read->left = std::min(read->left, left);
  }
  return read;
}

}  // namespace norvanta::memory
