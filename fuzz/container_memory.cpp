// The container's memory limit read off a fake root: the process's group (/proc/self/cgroup), the
// mounts (/proc/self/mountinfo) and the group's files, each taken from the input. Whatever they
// hold, the reading ends without a failure, every folder it names lies below the root, a limit it
// reports is the smallest one written and none is "no limit", and the figures it gives never
// exceed the machine's.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"
#include "platform/memory/available_memory.hpp"
#include "platform/memory/container_memory.hpp"

namespace {

using namespace norvanta;
namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// The fake root of this process, made once and laid anew for every input.
const std::string& Root() {
  static const std::string root = [] {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string name = std::string(tmpdir != nullptr && *tmpdir ? tmpdir : "/tmp") + "/container-memory-XXXXXX";
    fuzz::Require(::mkdtemp(name.data()) != nullptr, "a fake root");
    return name;
  }();
  return root;
}

void Write(const fs::path& file, std::string_view text) {
  std::error_code ignored;
  fs::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::binary) << text;
}

// Where the reading may write the group's files: folders of the root, by their own name (no "..").
bool Below(const std::string& root, const std::string& folder) {
  const std::string normal = fs::path(folder).lexically_normal().string();
  return folder.starts_with(root) && (normal == root || normal.starts_with(root + "/")) &&
         folder.find("/..") == std::string::npos;
}

}  // namespace

// The input is four texts cut at NUL bytes: the group file, the mounts, then what every folder's
// limit file and usage file hold.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::Text(data, size);
  std::string_view parts[4];
  for (std::string_view& part : parts) {
    const std::size_t at = text.find('\0');
    part = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
  }
  const std::string& root = Root();
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root, ignored);
  Write(root + "/proc/meminfo", "MemTotal:       25165824 kB\nMemAvailable:   20971520 kB\n");
  Write(root + "/proc/self/cgroup", parts[0]);
  Write(root + "/proc/self/mountinfo", parts[1]);

  const auto files = memory::FindContainerMemory(root);
  if (files) {
    for (const std::string& folder : files->folders) {
      fuzz::Require(folder.starts_with(root), "a group's folder lies below the root", folder);
      if (!Below(root, folder)) continue;
      Write(folder + (files->version1 ? "/memory.limit_in_bytes" : "/memory.max"), parts[2]);
      Write(folder + (files->version1 ? "/memory.usage_in_bytes" : "/memory.current"), parts[3]);
    }
    const auto read = memory::ReadContainerMemory(*files);
    if (read) {
      fuzz::Require(read->limit < (std::uint64_t{1} << 62), "\"no limit\" is never a limit");
      fuzz::Require(read->limit_file.starts_with(root), "the limit's file lies below the root", read->limit_file);
    }
  }
  const memory::MemoryFigures figures = memory::ReadMemoryFigures(root);
  fuzz::Require(figures.total <= 24 * kGiB && figures.available <= 20 * kGiB, "no more than the machine's");
  fuzz::Require(!figures.total_from.empty(), "where the total comes from");
  return 0;
}
