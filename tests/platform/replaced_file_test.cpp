// Files written in place of a target: nothing beside the target while the new content is made,
// the target replaced in one step, and the permission bits each kind of output gets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/replaced_file.hpp"
#include "support/scratch_device.hpp"

namespace norvanta::util {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ReplacedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("replaced-file-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    umask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(umask_);
    fs::remove_all(dir_);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static mode_t Mode(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path dir_;
  mode_t umask_ = 0;
};

// While the new content is made nothing stands beside the target, so a run killed then leaves
// nothing; the target changes only at the commit, in one step, and a hard link to the old file
// keeps the old content. Without a target yet, none appears before the commit.
TEST_F(ReplacedFileTest, NothingStandsBesideTheTargetUntilItIsReplacedInOneStep) {
  for (bool old_target : {true, false}) {
    SCOPED_TRACE(old_target);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path target = dir_ / "out.pdf";
    if (old_target) {
      std::ofstream(target) << "old";
      fs::create_hard_link(target, dir_ / "link.pdf");
    }
    const std::vector<std::string> before = Names();
    auto file = ReplacedFile::Open(target.string());
    ASSERT_TRUE(file) << file.error().Text();
    ASSERT_TRUE(file->Write("new "));
    ASSERT_TRUE(file->Write("content"));
    EXPECT_EQ(Names(), before);
    if (old_target) {
      EXPECT_EQ(ReadAll(target), "old");
    }
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(ReadAll(target), "new content");
    if (old_target) {
      EXPECT_EQ(ReadAll(dir_ / "link.pdf"), "old");
    }
    EXPECT_EQ(Names().size(), before.size() + (old_target ? 0 : 1));
    EXPECT_FALSE(file->Commit());
  }
}

// An output given up before its commit (a failed run) leaves the target as it was and nothing
// else.
TEST_F(ReplacedFileTest, AnOutputGivenUpLeavesTheTargetAsItWas) {
  const fs::path target = dir_ / "out.pdf";
  std::ofstream(target) << "old";
  {
    auto file = ReplacedFile::Open(target.string());
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->Write("half"));
  }
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.pdf"});
}

// A new file gets the asked bits less the umask, a replaced one keeps its own, and exact bits
// hold whatever the umask and the old file.
TEST_F(ReplacedFileTest, PermissionBitsFollowTheKindOfOutput) {
  struct Case {
    const char* name;
    std::optional<mode_t> old;
    ReplacementMode mode;
    mode_t expected;
  } cases[] = {
      {"new, default", std::nullopt, {0666, std::nullopt, false}, 0644},
      {"new, group", std::nullopt, {0660, std::nullopt, false}, 0640},
      {"replaced keeps its own", 0604, {0660, std::nullopt, false}, 0604},
      {"exact over a looser file", 0644, {0666, 0600, false}, 0600},
      {"exact and new", std::nullopt, {0666, 0600, true}, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / (std::string(c.name) + ".out");
    if (c.old) {
      std::ofstream(target) << "old";
      ASSERT_EQ(::chmod(target.c_str(), *c.old), 0);
    }
    auto file = ReplacedFile::Open(target.string(), c.mode);
    ASSERT_TRUE(file) << file.error().Text();
    ASSERT_TRUE(file->Write("new"));
    ASSERT_TRUE(file->Commit());
    EXPECT_EQ(Mode(target), c.expected);
    EXPECT_EQ(ReadAll(target), "new");
  }
}

// A folder is refused by name, a link stays a link with its file replaced, and a target that is
// no regular file is written where it is.
TEST_F(ReplacedFileTest, FoldersLinksAndDevices) {
  auto folder = ReplacedFile::Open(dir_.string());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().Text(), "open " + dir_.string() + ": Is a directory");

  const fs::path real = dir_ / "real.pdf";
  const fs::path link = dir_ / "link.pdf";
  std::ofstream(real) << "old";
  fs::create_symlink(real, link);
  auto through_link = ReplacedFile::Open(link.string());
  ASSERT_TRUE(through_link);
  ASSERT_TRUE(through_link->Write("new"));
  ASSERT_TRUE(through_link->Commit());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(real), "new");

  // A null device of the test's own: written through, left the device it was, nothing beside it.
  const test_support::DeviceNode null = test_support::MakeDevice(dir_, "null", test_support::Device::kNull);
  if (!null) GTEST_SKIP() << null.why_not;
  const std::vector<std::string> before = Names();
  auto device = ReplacedFile::Open(null.path.string());
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->Write("anything"));
  EXPECT_TRUE(device->Commit());
  EXPECT_TRUE(fs::is_character_file(null.path));
  EXPECT_EQ(Names(), before);
}

}  // namespace
}  // namespace norvanta::util
