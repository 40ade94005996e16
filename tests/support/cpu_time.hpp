#pragma once
// The CPU time the calling thread has used: the work it did, whatever else the machine is doing.
// Tests that show how work grows compare it between two sizes; they never bound the clock.
#include <time.h>

#include <chrono>

namespace norvanta::test_support {

inline std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace norvanta::test_support
