// The container's memory limit, read as the process finds it: its group in /proc/self/cgroup,
// the hierarchy's mount in /proc/self/mountinfo, the figures in the group's files. Each case lays
// out those files under a fake root folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/memory/available_memory.hpp"
#include "platform/memory/container_memory.hpp"

namespace norvanta {
namespace {

namespace fs = std::filesystem;
// The units are 64 bits wide because products such as 64 * kGiB do not fit in a 32-bit integer.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// 24 GiB of machine, 20 GiB of it available.
const std::string kMeminfo = "MemTotal:       25165824 kB\nMemFree:         1000000 kB\nMemAvailable:   20971520 kB\n";
// A mixed layout: version 1 controllers each have their own mount, with a version 2 hierarchy
// beside them. The fourth field of a line is the part of the hierarchy that is mounted, the fifth
// is where, and the file system type follows the lone dash.
const std::string kV1Mounts =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
    "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n";
// A single version 2 hierarchy mounted from its root, so a group's path is appended to the mount
// point unchanged.
const std::string kV2Mounts = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";

// One layout and the figures expected from it. The cases fill the fields by position, so their
// order here must match the lists below. The limit and the room left are separate results, because
// the group with the smallest limit need not be the one with the least room.
struct Case {
  std::string name;
  std::string cgroup;                        // /proc/self/cgroup
  std::string mountinfo;                     // /proc/self/mountinfo
  std::map<std::string, std::string> files;  // below the root
  std::optional<std::uint64_t> limit;        // the limit read, if any
  std::string limit_file;                    // where, below the root
  std::uint64_t left = 0;                    // the least room under any limit
  std::uint64_t total = 0;                   // what the process may have in all
  std::uint64_t available = 0;               // and now
};

// Writes a figure as the kernel's files show it, in decimal with a newline at the end.
std::string Bytes(std::uint64_t n) { return std::to_string(n) + "\n"; }

std::vector<Case> Cases() {
  // The mount point of the version 1 memory controller followed by the group's path "/docker/abc".
  const std::string v1 = "/sys/fs/cgroup/memory/docker/abc";
  const std::string v2 = "/sys/fs/cgroup/app.slice/app.service";
  // The room left is the limit less the usage, with the inactive file cache not counted as used:
  // 512 - (200 - 50) = 362 MiB in the first case, where the 1 MiB limit under the unified mount
  // must be ignored. In the escaped path case the mount shows "/kubepods", so that prefix is
  // dropped and "\040" becomes a blank. In the larger slice case the group itself has 1024 - 100 =
  // 924 MiB left, but the slice above it has only 100 MiB, and the lower figure counts.
  return {
      {"version 1: the group's own limit, its cache left out of what it uses",
       "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n0::/docker/abc\n",
       kV1Mounts,
       {{v1 + "/memory.limit_in_bytes", Bytes(512 * kMiB)},
        {v1 + "/memory.usage_in_bytes", Bytes(200 * kMiB)},
        {v1 + "/memory.stat", "cache 150\ninactive_file 1\ntotal_inactive_file " + std::to_string(50 * kMiB) + "\n"},
        {"/sys/fs/cgroup/unified/docker/abc/memory.max", "1048576\n"}},
       512 * kMiB,
       v1 + "/memory.limit_in_bytes",
       362 * kMiB,
       512 * kMiB,
       362 * kMiB},
      {"version 2: the group's own limit",
       "0::/app.slice/app.service\n",
       kV2Mounts,
       {{v2 + "/memory.max", Bytes(512 * kMiB)},
        {v2 + "/memory.current", Bytes(100 * kMiB)},
        {v2 + "/memory.stat", "anon 5\nfile 9\ninactive_file " + std::to_string(30 * kMiB) + "\n"},
        {"/sys/fs/cgroup/app.slice/memory.max", "max\n"}},
       512 * kMiB,
       v2 + "/memory.max",
       442 * kMiB,
       512 * kMiB,
       442 * kMiB},
      {"version 2, no limit anywhere",
       "0::/app.slice/app.service\n",
       kV2Mounts,
       {{v2 + "/memory.max", "max\n"},
        {v2 + "/memory.current", Bytes(kGiB)},
        {"/sys/fs/cgroup/app.slice/memory.max", "max\n"}},
       std::nullopt,
       "",
       0,
       24 * kGiB,
       20 * kGiB},
      {"version 1, the value it writes for no limit",
       "4:memory:/docker/abc\n",
       kV1Mounts,
       {{v1 + "/memory.limit_in_bytes", "9223372036854771712\n"}, {v1 + "/memory.usage_in_bytes", Bytes(kGiB)}},
       std::nullopt,
       "",
       0,
       24 * kGiB,
       20 * kGiB},
      {"a limit above the machine's memory leaves the machine's figures, except what it leaves now",
       "0::/big\n",
       kV2Mounts,
       {{"/sys/fs/cgroup/big/memory.max", Bytes(64 * kGiB)}, {"/sys/fs/cgroup/big/memory.current", Bytes(60 * kGiB)}},
       64 * kGiB,
       "/sys/fs/cgroup/big/memory.max",
       4 * kGiB,
       24 * kGiB,
       4 * kGiB},
      {"nested: the group has no limit of its own, the pod above it has; the mount shows the "
       "hierarchy from the pod's parent on, at an escaped path",
       "0::/kubepods/pod1/ctr\n",
       "30 23 0:26 /kubepods /sys/fs/my\\040cgroup rw - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/my cgroup/pod1/ctr/memory.max", "max\n"},
        {"/sys/fs/my cgroup/pod1/memory.max", Bytes(kGiB)},
        {"/sys/fs/my cgroup/pod1/memory.current", Bytes(300 * kMiB)},
        {"/sys/fs/my cgroup/memory.max", Bytes(2 * kGiB)}},
       kGiB,
       "/sys/fs/my cgroup/pod1/memory.max",
       724 * kMiB,
       kGiB,
       724 * kMiB},
      {"nested: a smaller limit below one above it holds",
       "4:memory:/docker/abc\n",
       kV1Mounts,
       {{v1 + "/memory.limit_in_bytes", Bytes(256 * kMiB)},
        {v1 + "/memory.usage_in_bytes", Bytes(56 * kMiB)},
        {"/sys/fs/cgroup/memory/docker/memory.limit_in_bytes", Bytes(kGiB)}},
       256 * kMiB,
       v1 + "/memory.limit_in_bytes",
       200 * kMiB,
       256 * kMiB,
       200 * kMiB},
      {"a namespace's view: the group is the mount's root",
       "0::/\n",
       "30 23 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/memory.max", Bytes(512 * kMiB)}, {"/sys/fs/cgroup/memory.current", Bytes(12 * kMiB)}},
       512 * kMiB,
       "/sys/fs/cgroup/memory.max",
       500 * kMiB,
       512 * kMiB,
       500 * kMiB},
      {"nested: the slice above has the larger limit but the least room, its other members using it",
       "0::/app.slice/app.service\n",
       kV2Mounts,
       {{v2 + "/memory.max", Bytes(kGiB)},
        {v2 + "/memory.current", Bytes(100 * kMiB)},
        {"/sys/fs/cgroup/app.slice/memory.max", Bytes(2 * kGiB)},
        {"/sys/fs/cgroup/app.slice/memory.current", Bytes(2 * kGiB - 100 * kMiB)},
        {"/sys/fs/cgroup/app.slice/memory.stat", "inactive_file 0\n"}},
       kGiB,
       v2 + "/memory.max",
       100 * kMiB,
       kGiB,
       100 * kMiB},
      {"a group outside its namespace's root leaves the mount: no figure of the group's",
       "0::/../sibling\n",
       kV2Mounts,
       {{"/sys/fs/sibling/memory.max", Bytes(256 * kMiB)}, {"/sys/fs/cgroup/memory.max", Bytes(512 * kMiB)}},
       std::nullopt,
       "",
       0,
       24 * kGiB,
       20 * kGiB},
      {"no memory controller: version 1 without it, and no version 2 mount",
       "5:cpu,cpuacct:/docker/abc\n1:name=systemd:/docker/abc\n",
       "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu,cpuacct\n",
       {{v1 + "/memory.limit_in_bytes", Bytes(512 * kMiB)}},
       std::nullopt,
       "",
       0,
       24 * kGiB,
       20 * kGiB},
      {"version 2 with the memory controller not enabled for the group: no files",
       "0::/app.slice/app.service\n",
       kV2Mounts,
       {{v2 + "/cgroup.procs", "1\n"}},
       std::nullopt,
       "",
       0,
       24 * kGiB,
       20 * kGiB},
      {"no cgroup files at all", "", "", {}, std::nullopt, "", 0, 24 * kGiB, 20 * kGiB},
  };
}

// Gives each test its own temporary folder that stands in for the root of the file system. The
// readers under test take that folder as a parameter, so the real /proc and /sys of the machine
// have no influence.
class ContainerMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char name[] = "/tmp/container-memory-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    root_ = name;
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const std::string& path, const std::string& text) {
    // The paths start with a slash, so they are joined as strings. The slash operator of
    // std::filesystem would let an absolute right-hand path replace the root and lead to the real
    // files.
    const fs::path file = root_ + path;
    fs::create_directories(file.parent_path());
    // The temporary stream truncates an existing file and closes at the end of the statement, so
    // the new text is on disk before the next reading.
    std::ofstream(file) << text;
  }

  // A fresh fake root: the machine's memory, the process's group and mounts, and the files below.
  void Lay(const std::string& cgroup, const std::string& mountinfo, const std::map<std::string, std::string>& files) {
    // Files left from the previous case could otherwise be found as limits of this one.
    fs::remove_all(root_);
    fs::create_directories(root_);
    Write("/proc/meminfo", kMeminfo);
    // An empty text stands for a missing file, not for an empty one, which is how the last case
    // describes a system without cgroups.
    if (!cgroup.empty()) Write("/proc/self/cgroup", cgroup);
    if (!mountinfo.empty()) Write("/proc/self/mountinfo", mountinfo);
    for (const auto& [path, text] : files) Write(path, text);
  }
  void Lay(const Case& c) { Lay(c.cgroup, c.mountinfo, c.files); }

  std::string root_;
};

TEST_F(ContainerMemoryTest, ReadsTheSmallestLimitAndTheLeastRoomOfTheGroupAndTheGroupsAboveIt) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Lay(c);
    // The work is split in two: finding the group's files, then reading their figures. Either step
    // may come back empty, and both outcomes count as "no limit" here.
    const auto files = memory::FindContainerMemory(root_);
    const auto read = files ? memory::ReadContainerMemory(*files) : std::nullopt;
    // This has to be an ASSERT: the block below dereferences c.limit whenever a reading exists. A
    // failure ends the whole loop, and the trace names the case that stopped it.
    ASSERT_EQ(read.has_value(), c.limit.has_value());
    if (read) {
      EXPECT_EQ(read->limit, *c.limit);
      // The reported file includes the fake root, while the table holds paths below it.
      EXPECT_EQ(read->limit_file, root_ + c.limit_file);
      EXPECT_EQ(read->left, c.left);
    }
    // Here the container's figures meet those of /proc/meminfo, and the smaller one counts each
    // time. With a limit of 64 GiB and 60 GiB used, the total stays at the machine's 24 GiB, but
    // only 4 GiB of its 20 GiB are available.
    const memory::MemoryFigures figures = memory::ReadMemoryFigures(root_);
    EXPECT_EQ(figures.total, c.total);
    EXPECT_EQ(figures.available, c.available);
    // The limit is named as the source only when it is below the machine's 24 GiB. A limit of 64
    // GiB is still read, yet the text speaks of the machine's memory.
    const bool limited = c.limit && *c.limit < 24 * kGiB;
    EXPECT_EQ(figures.total_from,
              limited ? "the container's memory limit (" + root_ + c.limit_file + ")" : "the machine's memory");
  }
}

// What the group holds moves while the process runs: each reading is of the files as they are.
TEST_F(ContainerMemoryTest, EachReadingSeesTheGroupAsItIsNow) {
  const std::string group = "/sys/fs/cgroup/app";
  // There is no memory.stat in this layout, so no cache is deducted and the usage counts in full.
  Lay("0::/app\n", kV2Mounts, {{group + "/memory.max", Bytes(512 * kMiB)}, {group + "/memory.current", Bytes(0)}});
  // The files are located once and the result is used for both readings below, so only the figures
  // may change between them, not the places they come from.
  const auto files = memory::FindContainerMemory(root_);
  ASSERT_TRUE(files);
  EXPECT_EQ(memory::ReadContainerMemory(*files)->left, 512 * kMiB);
  // With 400 of 512 MiB in use, 112 MiB remain. That is also far below the machine's 20 GiB, so
  // both readers must give the same figure.
  Write(group + "/memory.current", Bytes(400 * kMiB));
  EXPECT_EQ(memory::ReadContainerMemory(*files)->left, 112 * kMiB);
  EXPECT_EQ(memory::ReadMemoryFigures(root_).available, 112 * kMiB);
  // The figures are unsigned, so 512 - 600 MiB would wrap to a huge number. The expected result is
  // zero room.
  Write(group + "/memory.current", Bytes(600 * kMiB));  // over the limit for a moment
  EXPECT_EQ(memory::ReadMemoryFigures(root_).available, 0u);
}

}  // namespace
}  // namespace norvanta
