// Libraries opened on the first call into them behave as those the loader opens at start: the
// function version the program was built against, the caller's errno kept, and a first call made
// by a signal handler in the middle of another first call completes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

extern "C" {
int probe_version();
int errno_setter_answer();
int signal_raiser_answer();
int plain_answer();
}

namespace {

// The library found at run time is a newer release whose default is PROBE_2; the program was
// built against PROBE_1 and gets that one, as a linked program would.
TEST(DeferredLoading, TheVersionBuiltAgainstIsChosenOverANewerDefault) { EXPECT_EQ(probe_version(), 1); }

TEST(DeferredLoading, ErrnoIsUnchangedAcrossAFirstCall) {
  errno = EDOM;
  EXPECT_EQ(errno_setter_answer(), 42);
  EXPECT_EQ(errno, EDOM);
}

volatile sig_atomic_t answered_in_handler = 0;

extern "C" void AnswerInHandler(int) { answered_in_handler = plain_answer(); }

TEST(DeferredLoading, AFirstCallFromASignalHandlerInTheMiddleOfAnotherCompletes) {
#if defined(__SANITIZE_THREAD__)
  // Opening a library allocates, which ThreadSanitizer reports in any signal handler; what is
  // checked here is only that the resolver itself holds nothing the handler could wait on.
  GTEST_SKIP() << "a library opened in a signal handler is a signal-unsafe call to ThreadSanitizer";
#endif
  struct sigaction action{};
  action.sa_handler = AnswerInHandler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  // Opening this library raises SIGUSR1, whose handler makes the first call into another.
  EXPECT_EQ(signal_raiser_answer(), 7);
  EXPECT_EQ(answered_in_handler, 5);
}

}  // namespace
