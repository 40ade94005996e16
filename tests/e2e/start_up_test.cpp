// What a run of the program loads: the shared libraries it links are opened on the first call
// into them, so a command pays the loader only for the libraries it uses.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "e2e/document_commands.hpp"

namespace norvanta::e2e {
namespace {

// The shared libraries a run initialised, by file name, from the loader's own report
// (LD_DEBUG=libs on standard error).
std::set<std::string> LoadedLibraries(const std::string& loader_report) {
  constexpr std::string_view kInit = "calling init: ";
  std::set<std::string> names;
  std::istringstream lines(loader_report);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(kInit);
    if (at != std::string::npos) names.insert(std::filesystem::path(line.substr(at + kInit.size())).filename());
  }
  return names;
}

// The loader, the C and maths libraries, and the runtimes a sanitizer build starts with.
bool LoadedWithEveryProgram(const std::string& name) {
  static const std::regex system_libraries(R"((ld-linux-x86-64|libc|libm|libgcc_s|libstdc\+\+|lib(a|ub|t)san)\.so.*)");
  return std::regex_match(name, system_libraries);
}

class StartUp : public CommandsOnDocuments {
 protected:
  void SetUp() override {
#if !NORVANTA_DEFERRED_LIBRARIES
    GTEST_SKIP() << "this build loads its libraries at start";
#endif
  }
};

TEST_F(StartUp, ACommandLoadsOnlyTheLibrariesItCallsInto) {
  const std::map<std::string, std::string> report = {{"LD_DEBUG", "libs"}};

  Ran version = Uxm({"--version"}, "", report);
  ASSERT_EQ(version.status, 0) << version.err;
  const std::set<std::string> at_start = LoadedLibraries(version.err);
  ASSERT_TRUE(at_start.contains("libc.so.6")) << version.err;  // the report was read
  for (const std::string& name : at_start) EXPECT_TRUE(LoadedWithEveryProgram(name)) << name;

  // hash fetches the service's configuration, which loads the HTTP client (and what it needs),
  // and hashes with code of its own: nothing that draws, reads XML or writes archives.
  const std::string path = Put("doc.pdf", "%PDF-1.4\n%%EOF\n");
  Ran hash = Uxm({"hash", path}, "", report);
  ASSERT_EQ(hash.status, 0) << hash.err;
  EXPECT_EQ(hash.out, IndependentKeccak256(path));
  const std::set<std::string> for_hash = LoadedLibraries(hash.err);
  EXPECT_TRUE(for_hash.contains("libcurl.so.4"));
  for (const char* unused : {"libcairo.so.2", "libfreetype.so.6", "libxml2.so.2", "libtiff.so.6", "libpng16.so.16",
                             "libzip.so.4", "libqrencode.so.4", "libsodium.so.23", "libargon2.so.1"}) {
    EXPECT_FALSE(for_hash.contains(unused)) << unused;
  }
}

TEST_F(StartUp, ALibraryThatCannotBeLoadedEndsTheRunWithTheLoadersStatus) {
  // A damaged HTTP client library first in the search path: the configuration fetch needs it.
  const std::filesystem::path libraries = scratch.dir() / "libraries";
  std::filesystem::create_directories(libraries);
  std::ofstream(libraries / "libcurl.so.4") << "not a library";
  const std::string path = Put("doc.pdf", "%PDF-1.4\n%%EOF\n");

  Ran hash = Uxm({"hash", path}, "", {{"LD_LIBRARY_PATH", libraries.string()}});
  EXPECT_EQ(hash.status, 127) << hash.err;
  EXPECT_NE(hash.err.find("cannot load libcurl.so.4: "), std::string::npos) << hash.err;
  EXPECT_EQ(hash.out, "");
}

}  // namespace
}  // namespace norvanta::e2e
