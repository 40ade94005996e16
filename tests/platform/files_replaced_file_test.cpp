// Files written in place of a target: nothing beside the target while the new content is made,
// the target replaced in one step, and the permission bits each kind of output gets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/replaced_file.hpp"
#include "support/scratch_device.hpp"

namespace norvanta::files {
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

// An output asked for whole reaches a target written where it is (a pipe, a file the caller holds
// open for appending, named by its descriptor) only at its commit, and then all of it; one given
// up leaves the target as it was.
TEST_F(ReplacedFileTest, AWholeOutputReachesAStreamOnlyAtItsCommit) {
  ReplacementMode whole;
  whole.whole = true;
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a file open for appending");
    int ends[2] = {-1, -1};
    const fs::path appended = dir_ / "appended";
    if (pipe) {
      ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    } else {
      std::ofstream(appended) << "kept;";
      ends[1] = ::open(appended.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      ends[0] = ::open(appended.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(ends[1], 0);
    }
    const std::string path = "/dev/fd/" + std::to_string(ends[1]);
    const auto arrived = [&] {
      std::string got;
      char buffer[256];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
      return got;
    };
    {
      auto given_up = ReplacedFile::Open(path, whole);
      ASSERT_TRUE(given_up) << given_up.error().Text();
      ASSERT_TRUE(given_up->Write("part"));
    }
    EXPECT_EQ(arrived(), pipe ? "" : "kept;");
    auto output = ReplacedFile::Open(path, whole);
    ASSERT_TRUE(output) << output.error().Text();
    ASSERT_TRUE(output->Write("first,"));
    ASSERT_TRUE(output->Write("second"));
    EXPECT_EQ(arrived(), "");
    ASSERT_TRUE(output->Commit());
    EXPECT_EQ(arrived(), "first,second");
    if (!pipe) {
      EXPECT_EQ(ReadAll(appended), "kept;first,second");
    }
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

}  // namespace
}  // namespace norvanta::files
