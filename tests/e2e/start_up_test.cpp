// What a run of the program loads: the shared libraries it links are opened on the first call
// into them, so a command pays the loader only for the libraries it uses.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "e2e/document_commands.hpp"
#include "support/sanitizer_runtime.hpp"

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
  // The program's own form, naming the library and the function called into it.
  EXPECT_TRUE(hash.err.starts_with("uxm: cannot load libcurl.so.4 (for curl_")) << hash.err;
  EXPECT_EQ(hash.out, "");
}

// The Local API opens every library it loads on first use before it listens: one that cannot be
// loaded ends the start, naming it, not the first request that needs it.
TEST_F(StartUp, TheServerRefusesToStartWithALibraryThatCannotBeLoaded) {
  const std::filesystem::path libraries = scratch.dir() / "libraries";
  std::filesystem::create_directories(libraries);
  std::ofstream(libraries / "libcairo.so.2") << "not a library";
  // Bounded only so that a server that does start cannot hold the suite.
  Ran server = RunProgram("/usr/bin/timeout", {"300", kUxm, "server", "-p", "0", "--api-key", "key"},
                          {{"LD_LIBRARY_PATH", libraries.string()}}, scratch);
  EXPECT_EQ(server.status, 127) << server.err;
  EXPECT_TRUE(server.err.starts_with("uxm: cannot load libcairo.so.2")) << server.err;
}

// A library whose own dependency lacks a function it calls (the drawing library's pixel library,
// in a broken release) keeps the server from starting, named in the program's own words, as a
// missing library does.
TEST_F(StartUp, TheServerRefusesToStartWithALibraryWhoseDependencyIsBroken) {
  Ran server = RunProgram("/usr/bin/timeout", {"300", kUxm, "server", "-p", "0", "--api-key", "key"},
                          {{"LD_LIBRARY_PATH", NORVANTA_BROKEN_PIXMAN_DIR}}, scratch);
  EXPECT_EQ(server.status, 127) << server.err;
  EXPECT_TRUE(server.err.starts_with("uxm: cannot load libcairo.so.2")) << server.err;
  EXPECT_NE(server.err.find("pixman_image_composite32"), std::string::npos) << server.err;
}

// A definition preloaded before the program (a key-log, tracing or fault-injection shim) is the
// one the program's own calls reach, as for a linked program, when it carries no version; one
// under a version of its own is passed over, as the loader passes it over for a versioned
// reference.
TEST_F(StartUp, APreloadedDefinitionIsWhatTheProgramsCallsReachUnlessItsVersionDiffers) {
  const std::string path = Put("doc.pdf", "%PDF-1.4\n%%EOF\n");
  for (const auto& [shim, reached] :
       {std::pair{NORVANTA_PRELOAD_SHIM, true}, std::pair{NORVANTA_PRELOAD_SHADOW, false}}) {
    SCOPED_TRACE(shim);
    const std::filesystem::path marker = scratch.dir() / (reached ? "shim-calls" : "shadow-calls");
    Ran hash =
        Uxm({"hash", path}, "", {{"LD_PRELOAD", test_support::PreloadList(shim)}, {"SHIM_MARKER", marker.string()}});
    ASSERT_EQ(hash.status, 0) << hash.err;
    EXPECT_EQ(hash.out, IndependentKeccak256(path));
    EXPECT_EQ(Slurp(marker).find("curl_easy_cleanup") != std::string::npos, reached);
  }
}

// What a packager gets from the build: dpkg-shlibdeps over the program and the never-run object
// written beside it gives a versioned dependency for every library the program opens, each
// version as old as the functions the program calls allow.
TEST_F(StartUp, PackagersGetAVersionedDependencyForEveryLibraryTheProgramOpens) {
  const std::filesystem::path build = std::filesystem::path(kUxm).parent_path();
  const std::string needs = (build / "packaging" / "uxm-needs.so").string();
  std::vector<std::string> sonames;
  {
    std::istringstream listed(Slurp(build / "runtime-libraries.txt"));
    for (std::string line; std::getline(listed, line);) sonames.push_back(line);
  }
  ASSERT_EQ(sonames.size(), 17u);
  // The object needs exactly the listed libraries.
  Ran dynamic = RunProgram("/usr/bin/readelf", {"-d", "-W", needs}, {}, scratch);
  ASSERT_EQ(dynamic.status, 0) << dynamic.err;
  for (const std::string& soname : sonames) {
    EXPECT_NE(dynamic.out.find("[" + soname + "]"), std::string::npos) << soname;
  }
  // dpkg-shlibdeps reads debian/control from where it runs, as in a package build.
  std::filesystem::create_directories(scratch.dir() / "pkg" / "debian");
  Put("pkg/debian/control", "Source: uxm\nMaintainer: T <t@example.com>\n\nPackage: uxm\nArchitecture: any\n");
  Ran deps = RunProgram(
      "/bin/sh",
      {"-c", "cd \"$0\" && exec dpkg-shlibdeps -O \"$1\" \"$2\"", (scratch.dir() / "pkg").string(), kUxm, needs}, {},
      scratch);
  ASSERT_EQ(deps.status, 0) << deps.err;
  ASSERT_TRUE(deps.out.starts_with("shlibs:Depends=")) << deps.out;
  // One entry for each library's package (libssl.so.3 and libcrypto.so.3 are both libssl3's),
  // plus the C library's; every one carries a version. The runtimes a sanitizer build links in
  // (whose packages carry no version information) are that build's, not the program's: they are
  // left out.
  std::vector<std::string> entries;
  std::istringstream line(deps.out.substr(deps.out.find('=') + 1));
  for (std::string entry; std::getline(line, entry, ',');) {
    const std::string package = entry.substr(entry.find_first_not_of(' '));
    if (package.starts_with("libasan") || package.starts_with("libubsan") || package.starts_with("libtsan")) continue;
    entries.push_back(entry);
  }
  EXPECT_EQ(entries.size(), sonames.size()) << deps.out;
  for (const std::string& entry : entries) EXPECT_NE(entry.find("(>= "), std::string::npos) << entry;
  for (const char* package : {"libcurl4 ", "libxml2 ", "libssl3 ", "libcairo2 ", "libc6 "}) {
    EXPECT_NE(deps.out.find(package), std::string::npos) << package << " in " << deps.out;
  }
}

}  // namespace
}  // namespace norvanta::e2e
