/*
 * Checks that what is written through OpenOutputFile takes its place at the path once Close
 * succeeds, and that an output given up earlier leaves the old file as it was. The fixture gives a
 * test its own folder, whose listing reveals forgotten temporary files. Transform plays a command
 * that may read and write the same path. The remaining tests cover file modes, symbolic links, a
 * full device, a stream in place of a file, and a batch of outputs.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/output_file.hpp"
#include "operations/inputs/input_file.hpp"
#include "support/scratch_device.hpp"

namespace norvanta::cli {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class OutputFileTest : public ::testing::Test {
 protected:
  // The process id and the test name together keep tests apart, even when several test processes
  // run at once.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("cli-output-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // The names in the folder, so that left-over temporary files show.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator gives no promised order, so the names are sorted before tests compare
    // them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

  fs::path dir;
};

// The way a command writes its result: opens the input, opens the output, copies while it
// reads, and fails or succeeds at the end.
Status Transform(const std::string& input, const std::string& output, bool fail) {
  auto in = operations::OpenInputFile(Context(), input, "", operations::InputOptions{});
  if (!in) return Fail(in.error());
  auto out = OpenOutputFile(output);
  if (!out) return Fail(out.error());
  // The input is read after the output was opened. When both are the same file, an OpenOutputFile
  // that truncated its target would leave nothing to read here.
  std::string text((std::istreambuf_iterator<char>(*in->Document)), std::istreambuf_iterator<char>());
  // The cast matters because toupper is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  NV_TRY((*out)->Write(text.substr(0, text.size() / 2)));
  // Leaves with half the text written and the output destroyed without Close. For the 32-character
  // text used below, "ORIGINAL CONTENT" (16 characters) has been written by then, and none of it
  // may reach the file.
  if (fail) return Fail("the command failed half-way");
  NV_TRY((*out)->Write(text.substr(text.size() / 2)));
  return (*out)->Close();
}

TEST_F(OutputFileTest, WritingOntoTheInputIsSafeWhetherTheCommandFailsOrSucceeds) {
  fs::path doc = dir / "doc.pdf";
  Write(doc, "original content of the document");
  ASSERT_FALSE(Transform(doc.string(), doc.string(), /*fail=*/true));
  EXPECT_EQ(ReadAll(doc), "original content of the document");
  EXPECT_EQ(Names(), std::vector<std::string>{"doc.pdf"});

  ASSERT_TRUE(Transform(doc.string(), doc.string(), /*fail=*/false));
  EXPECT_EQ(ReadAll(doc), "ORIGINAL CONTENT OF THE DOCUMENT");
  EXPECT_EQ(Names(), std::vector<std::string>{"doc.pdf"});
}

TEST_F(OutputFileTest, NewFilesGetGroupAccessAndReplacedFilesKeepTheirMode) {
  // With the mask at zero the process takes no bits away, so the modes seen below are exactly
  // those the output code chose. The old mask is put back at the end.
  mode_t old = ::umask(0);
  fs::path fresh = dir / "new.pdf";
  {
    auto out = OpenOutputFile(fresh.string());
    ASSERT_TRUE(out);
    ASSERT_TRUE((*out)->Write("x"));
    ASSERT_TRUE((*out)->Close());
  }
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  fs::path kept = dir / "kept.pdf";
  Write(kept, "old");
  ::chmod(kept.c_str(), 0604);
  {
    auto out = OpenOutputFile(kept.string());
    ASSERT_TRUE(out);
    ASSERT_TRUE((*out)->Write("new"));
    ASSERT_TRUE((*out)->Close());
  }
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  // 0604 differs from the 0660 given to new files, so finding it here shows that the mode was
  // carried over from the replaced file.
  EXPECT_EQ(st.st_mode & 0777, 0604u);
  EXPECT_EQ(ReadAll(kept), "new");
  ::umask(old);
}

TEST_F(OutputFileTest, AnOutputNeverClosedLeavesNothingBehind) {
  fs::path target = dir / "out.pdf";
  {
    auto out = OpenOutputFile(target.string());
    ASSERT_TRUE(out);
    // The block ends without Close, so the destructor has to discard both the partial text and its
    // temporary file.
    ASSERT_TRUE((*out)->Write("partial"));
  }
  EXPECT_TRUE(Names().empty());
}

TEST_F(OutputFileTest, ALinkStaysALinkAndItsFileIsReplaced) {
  fs::path real = dir / "real.pdf";
  fs::path link = dir / "link.pdf";
  Write(real, "old");
  fs::create_symlink(real, link);
  auto out = OpenOutputFile(link.string());
  ASSERT_TRUE(out);
  ASSERT_TRUE((*out)->Write("new"));
  ASSERT_TRUE((*out)->Close());
  // Renaming a finished file onto the link's own path would have turned the link into a plain
  // file. The link has to be followed first, and its target replaced.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(real), "new");
}

// A full device (one of the test's own) fails the output, and stays the device it was.
TEST_F(OutputFileTest, AFullDeviceIsAnErrorOfClose) {
  const test_support::DeviceNode full = test_support::MakeDevice(dir, "full", test_support::Device::kFull);
  // Making a device node can be refused to the user running the tests, in which case the test is
  // skipped with the reason.
  if (!full) GTEST_SKIP() << full.why_not;
  auto out = OpenOutputFile(full.path.string());
  ASSERT_TRUE(out);
  Status wrote = (*out)->Write(std::string(1 << 16, 'x'));
  Status closed = (*out)->Close();
  // Writes may be buffered, so the lack of space can show while writing the 65536 bytes or not
  // until Close. Either one counts.
  EXPECT_TRUE(!wrote || !closed);
  EXPECT_TRUE(fs::is_character_file(full.path));
}

TEST_F(OutputFileTest, StandardOutputIsFlushedNotClosedAndItsFailureReported) {
  std::ostringstream out;
  auto first = OpenOutputFile("-", &out);
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->Write("one "));
  ASSERT_TRUE((*first)->Close());
  // Both "-" and an empty path select the given stream. That it takes "two" after the first Close
  // shows that closing the output left the stream usable.
  auto second = OpenOutputFile("", &out);
  ASSERT_TRUE((*second)->Write("two"));
  ASSERT_TRUE((*second)->Close());
  EXPECT_EQ(out.str(), "one two");

  out.setstate(std::ios::badbit);
  auto broken = OpenOutputFile("-", &out);
  EXPECT_FALSE((*broken)->Write("lost"));
}

TEST_F(OutputFileTest, SeveralOutputsAreWrittenAndTheFirstFailureNamesItsPath) {
  std::vector<FileOutput> outputs = {
      {std::make_shared<std::istringstream>("first"), (dir / "a.pdf").string(), nullptr},
      {std::make_shared<std::istringstream>("second"), (dir / "missing" / "b.pdf").string(), nullptr},
      {std::make_shared<std::istringstream>("third"), (dir / "c.pdf").string(), nullptr},
  };
  Status s = WriteOutputFiles(Context(), outputs);
  ASSERT_FALSE(s);
  // The second path lies in a folder that does not exist, so opening it fails. Just the start of
  // the message is compared, as the system's own reason follows. The third file is written all the
  // same: a failure does not stop the batch.
  EXPECT_TRUE(
      s.error().Text().starts_with("error opening output file " + (dir / "missing" / "b.pdf").string() + " err: open"))
      << s.error().Text();
  EXPECT_EQ(ReadAll(dir / "a.pdf"), "first");
  EXPECT_EQ(ReadAll(dir / "c.pdf"), "third");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.pdf", "c.pdf"}));
}

}  // namespace
}  // namespace norvanta::cli
