// The watch of callers that leave: a caller's departure reaches its request once, also when it
// came before the watch was set up; a failure of the watch itself is an error record, never a
// silent end.
#include "server/departure_watch.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "../support/log_capture.hpp"
#include "../support/waiting.hpp"

namespace norvanta::server::listening {
namespace {

using namespace std::chrono_literals;
using test_support::Eventually;
using test_support::LogCapture;

struct SocketPair {
  int ours = -1, callers = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      ours = fds[0];
      callers = fds[1];
    }
  }
  ~SocketPair() {
    if (ours >= 0) ::close(ours);
    if (callers >= 0) ::close(callers);
  }
  void CallerLeaves() {
    ::close(callers);
    callers = -1;
  }
};

TEST(DepartureWatch, ACallerThatLeavesIsToldOnceWhenItsWatchIsSetUp) {
  DepartureWatch watch;
  SocketPair early, late;
  std::atomic<int> early_told = 0, late_told = 0;
  // Gone before its watch is set up: seen the moment it is.
  const auto early_ticket = watch.Enlist(early.ours, [&] { ++early_told; }, 10min);
  ASSERT_NE(early_ticket, 0U);
  early.CallerLeaves();
  watch.WatchNow(early_ticket);
  // Watched from its moment on, gone later.
  const auto late_ticket = watch.Enlist(late.ours, [&] { ++late_told; }, 1ms);
  ASSERT_TRUE(Eventually([&] { return early_told.load() == 1; }));
  late.CallerLeaves();
  ASSERT_TRUE(Eventually([&] { return late_told.load() == 1; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(early_told.load(), 1);
  EXPECT_EQ(late_told.load(), 1);
  watch.Forget(early_ticket);
  watch.Forget(late_ticket);
}

int FailingWait(int, epoll_event*, int, int) {
  errno = EBADF;
  return -1;
}

// The server goes on without the watch: what comes after is served unwatched, its caller's
// departure noticed at its next read or write, and the failure is on record.
TEST(DepartureWatch, AFailedWaitIsAnErrorRecordAndLaterRequestsGoUnwatched) {
  LogCapture log;
  DepartureWatch watch(FailingWait);
  SocketPair first;
  (void)watch.Enlist(first.ours, [] {}, 1ms);
  ASSERT_TRUE(log.WaitFor("The watch of callers that leave has stopped")) << log.Text();
  EXPECT_NE(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("error=\"Bad file descriptor\""), std::string::npos) << log.Text();
  SocketPair later;
  EXPECT_TRUE(Eventually([&] { return watch.Enlist(later.ours, [] {}, 1ms) == 0; }));
}

}  // namespace
}  // namespace norvanta::server::listening
