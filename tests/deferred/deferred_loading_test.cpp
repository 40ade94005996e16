// Libraries opened on the first call into them behave as those the loader opens at start: the
// function version the program was built against, a preloaded definition only when it carries no
// version of its own, the caller's errno kept, exactly the functions the program calls bound when
// everything is opened at once, and a library whose own dependency is broken refused where the
// program can still say which.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/child_signals.hpp"
#include "support/sanitizer_runtime.hpp"

extern "C" {
int probe_version();
int errno_setter_answer();
int partial_used();
void norvanta_deferred_load_all();
}

extern char** environ;

namespace {

// The library found at run time is a newer release whose default is PROBE_2; the program was
// built against PROBE_1 and gets that one, as a linked program would.
TEST(DeferredLoading, TheVersionBuiltAgainstIsChosenOverANewerDefault) { EXPECT_EQ(probe_version(), 1); }

TEST(DeferredLoading, ErrnoIsUnchangedAcrossAFirstCall) {
  errno = EDOM;
  EXPECT_EQ(errno_setter_answer(), 42);
  EXPECT_EQ(errno, EDOM);
}

// Opening everything at once (as the Local API does before it listens) binds the functions the
// program calls, not every function the libraries export: the release found at run time lacks
// one the program never calls, which a normally linked program would not notice either.
TEST(DeferredLoading, OpeningEverythingBindsExactlyTheFunctionsTheProgramCalls) {
  EXPECT_EXIT(
      {
        norvanta_deferred_load_all();
        std::_Exit(partial_used() == 3 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the probe program (`program`, the C probe unless named) with ARG, with `preload` (if any)
// preloaded, after the sanitizer runtime of a sanitizer build.
Ran Probe(const std::string& arg, const std::string& preload = {}, const std::string& program = NV_PROBE) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).starts_with("LD_PRELOAD=")) continue;
    env.emplace_back(*e);
  }
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + norvanta::test_support::PreloadList(preload));
  env.push_back(std::string("LD_LIBRARY_PATH=") + NV_RUN_DIR);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The probe holds no other end of the pipes: its streams end when it does.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string path = program;
  std::string argument = arg;
  char* argv[] = {path.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, path.c_str(), &actions, norvanta::test_support::ChildSignals().Get(), argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  Ran run;
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) into.append(buffer, static_cast<std::size_t>(got));
    close(fd);
  };
  drain(out[0], run.out);
  drain(err[0], run.err);
  int status = 0;
  if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// A preloaded definition (a key-log, tracing or fault-injection shim) is what the program's calls
// reach when it carries no version, as the loader binds it for a versioned reference; one under a
// version of its own is passed over, and the library's definition at the build's version is used.
TEST(DeferredLoading, APreloadedDefinitionIsTakenOnlyWithoutAVersionOfItsOwn) {
  struct Case {
    const char* preload;
    const char* answer;
  };
  for (const Case& c : {Case{"", "1\n"}, Case{NV_UNVERSIONED_SHIM, "99\n"}, Case{NV_SHADOW, "1\n"}}) {
    SCOPED_TRACE(c.preload);
    Ran run = Probe("version", c.preload);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.answer) << run.err;
  }
}

// A library whose own dependency lacks a function it calls is refused when it is opened: the run
// ends through the program's own failure path (which removes its pending files and names the
// library), not later inside the call with the loader's own message.
TEST(DeferredLoading, ALibraryWhoseDependencyIsBrokenIsRefusedWhenItIsOpened) {
  Ran run = Probe("dependency");
  EXPECT_EQ(run.status, 127);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("cannot load libnvneedsdependency.so.1 (for needs_dependency_answer): ")) << run.err;
  EXPECT_NE(run.err.find("dependency_answer"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("symbol lookup error"), std::string::npos) << run.err;
}

// The program's own report of such a library writes what the run gathered for standard output
// before it says which library failed and ends with the loader's status: a result gathered (not
// yet written, as standard output is a pipe) is not lost.
TEST(DeferredLoading, TheProgramsReportWritesTheGatheredOutputFirst) {
  Ran run = Probe("", "", NV_REPORT_PROBE);
  EXPECT_EQ(run.status, 127);
  EXPECT_EQ(run.out, "the result gathered before the call\n");
  EXPECT_TRUE(
      run.err.starts_with("report_probe: cannot load libnvneedsdependency.so.1 (for needs_dependency_answer): "))
      << run.err;
}

}  // namespace
