#include "platform/process/exit_deadline.hpp"

#include <algorithm>
#include <atomic>

namespace norvanta::process {

namespace {

// The deadline's time since the clock's epoch; 0 while none is set. Read by the end of the process
// from whatever thread ends it.
std::atomic<ExitClock::rep> g_deadline{0};

}  // namespace

void SetExitDeadline(ExitClock::time_point deadline) {
  // 0 stands for none: a deadline at the epoch itself is taken as the moment after it.
  g_deadline.store(std::max<ExitClock::rep>(deadline.time_since_epoch().count(), 1));
}

std::optional<ExitClock::time_point> ExitDeadline() {
  const ExitClock::rep at = g_deadline.load();
  if (at == 0) return std::nullopt;
  return ExitClock::time_point(ExitClock::duration(at));
}

}  // namespace norvanta::process
