// What a package build installs from the build folder, as packagers run it (`cmake --install
// BUILD --prefix /usr` with DESTDIR a staging folder): the program in bin and its README among
// the documents, nothing the build writes for packagers only, and a program that runs from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "e2e/uxm_test.hpp"

namespace norvanta::e2e {
namespace {

namespace fs = std::filesystem;

TEST(Install, APackageBuildStagesTheProgramAndItsReadmeAndTheProgramRuns) {
  Scratch scratch("install");
  const fs::path staging = scratch.dir() / "staging";
  const fs::path build = fs::path(kUxm).parent_path();
  Ran installed = RunProgram(NORVANTA_CMAKE_COMMAND, {"--install", build.string(), "--prefix", "/usr"},
                             {{"DESTDIR", staging.string()}}, scratch);
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;

  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(staging)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), staging).string());
  }
  EXPECT_EQ(files, (std::set<std::string>{"usr/bin/uxm", "usr/share/doc/uxm/README.md"}));
  const fs::perms executable = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  EXPECT_EQ(fs::status(staging / "usr/bin/uxm").permissions() & executable, executable);

  Ran from_build = RunProgram(kUxm, {"--version"}, {}, scratch);
  Ran from_staging = RunProgram((staging / "usr/bin/uxm").string(), {"--version"}, {}, scratch);
  EXPECT_EQ(from_staging.status, 0) << from_staging.err;
  EXPECT_NE(from_staging.out.find(" version "), std::string::npos) << from_staging.out;
  EXPECT_EQ(from_staging.out, from_build.out);
}

}  // namespace
}  // namespace norvanta::e2e
