// A process that ends at once (std::quick_exit, no static destructors) still does the task set
// for it: the latest one set.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/util/quick_exit_task.hpp"

namespace norvanta {
namespace {

TEST(QuickExitTask, TheLatestTaskRunsWhenTheProcessEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        util::SetQuickExitTask([] { std::fputs("the first task\n", stderr); });
        util::SetQuickExitTask([] { std::fputs("the last records shipped\n", stderr); });
        std::quick_exit(0);
      },
      ::testing::ExitedWithCode(0), "^the last records shipped\n$");
}

}  // namespace
}  // namespace norvanta
