// A process that ends at once (std::quick_exit, no static destructors) still does the task set
// for it, the latest one set, and what every way out does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/files/pending_files.hpp"
#include "platform/files/standard_streams.hpp"
#include "platform/process/quick_exit_task.hpp"

namespace norvanta {
namespace {

TEST(QuickExitTask, TheLatestTaskRunsWhenTheProcessEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        process::SetQuickExitTask([] { std::fputs("the first task\n", stderr); });
        process::SetQuickExitTask([] { std::fputs("the last records shipped\n", stderr); });
        std::quick_exit(0);
      },
      ::testing::ExitedWithCode(0), "^the last records shipped\n$");
}

// The quick way out also writes the results gathered for standard output (not a terminal, so they
// are gathered) and removes the temporary files still pending.
TEST(QuickExitTask, TheQuickWayOutWritesWhatWasGatheredAndRemovesPendingFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "quick-exit-way-out";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  EXPECT_EXIT(
      {
        std::fflush(stdout);  // what the test framework printed stays out of the file
        const int out = ::open((dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || !files::TakeStandardStreams()) std::_Exit(10);
        std::ofstream(dir / "output.tmp") << "half an output";
        files::PendingFile pending((dir / "output.tmp").string());
        std::cout << "the gathered result\n";
        process::QuickExit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::stringstream written;
  written << std::ifstream(dir / "stdout").rdbuf();
  EXPECT_EQ(written.str(), "the gathered result\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "output.tmp"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvanta
