// ZIP archives built in memory, read back with the unzip tools.
#include "operations/downloads/zip_archive.hpp"

#include "operations/service_test_support.hpp"

namespace norvanta::operations::downloads_test {
namespace {

// Checks the naming and the writing of ZIP entries. SafeBaseName reduces a given path to its last
// element, and ZipArchive collects entries with Add until Finish returns the bytes. The archives
// are then read back with outside tools, so the writer is not judged by its own reading code.
TEST(SafeBaseName, KeepsOnlyAHarmlessLastElement) {
  // Backslashes separate elements just as slashes do, and control characters are removed. A path
  // with no usable last element gives an empty string, which callers must expect.
  const std::pair<std::string, std::string> cases[] = {
      {"contract.pdf", "contract.pdf"},
      {"../../x", "x"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\windows\\evil.zip", "evil.zip"},
      {"dir/", ""},
      {"..", ""},
      {".", ""},
      {"", ""},
      {std::string("a\nb\x01\x7f"
                   "c.pdf"),
       "abc.pdf"},
      {"..hidden", "..hidden"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(SafeBaseName(in), want) << in;
}

TEST(ZipArchive, EntriesAreDeflatedAndNeverShareAName) {
  ZipArchive archive;
  std::vector<std::string> used;
  for (const char* name : {"a.pdf", "a.pdf", "b", "a.pdf", "b"}) {
    auto added = archive.Add(name, std::string(1000, 'x') + name);
    ASSERT_TRUE(added) << added.error().Text();
    // Add returns the name really used. Repeats are counted per name, so the third "a.pdf" becomes
    // "a (3).pdf" while the second "b" becomes "b (2)".
    used.push_back(*added);
  }
  EXPECT_EQ(used, (std::vector<std::string>{"a.pdf", "a (2).pdf", "b", "a (3).pdf", "b (2)"}));
  auto bytes = archive.Finish();
  ASSERT_TRUE(bytes) << bytes.error().Text();
  // Finish closes the archive, and later entries are refused.
  EXPECT_FALSE(archive.Add("late", "x"));

  Unzipped zip = Unzip(*bytes);
  EXPECT_TRUE(zip.intact);
  EXPECT_EQ(zip.names, used);
  EXPECT_EQ(zip.contents["a (3).pdf"], std::string(1000, 'x') + "a.pdf");
  EXPECT_NE(zip.methods.find(" def"), std::string::npos) << zip.methods;
  EXPECT_EQ(zip.methods.find("stor"), std::string::npos) << zip.methods;
}

// Entries are read where they lie when the archive is written: large and empty ones arrive
// whole, each with its own bytes.
TEST(ZipArchive, EntriesOfAnySizeArriveWhole) {
  std::string large(3 << 20, '\0');
  // i * 131 alone repeats every 256 bytes. The slowly growing i / 4099 shifts that pattern, so
  // misplaced blocks would show.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + i / 4099);
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"large.pdf", large}, {"empty.pdf", ""}, {"small.pdf", "%PDF small"}};
  ZipArchive archive;
  for (const auto& [name, data] : entries) ASSERT_TRUE(archive.Add(name, data));
  auto bytes = archive.Finish();
  ASSERT_TRUE(bytes) << bytes.error().Text();
  Unzipped zip = Unzip(*bytes);
  EXPECT_TRUE(zip.intact);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 3 MiB.
  for (const auto& [name, data] : entries) EXPECT_TRUE(zip.contents[name] == data) << name;
}

TEST(ZipArchive, WithoutEntriesIsAnEmptyArchive) {
  ZipArchive archive;
  auto bytes = archive.Finish();
  ASSERT_TRUE(bytes);
  ScratchDir dir;
  auto info = RunTool({"zipinfo", dir.Put("empty.zip", *bytes).string()});
  EXPECT_NE(info.output.find("number of entries: 0"), std::string::npos) << info.output << info.errors;
}

}  // namespace
}  // namespace norvanta::operations::downloads_test
