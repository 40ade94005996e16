#pragma once
// What must still happen when the process ends at once (std::quick_exit), without its static
// destructors: a server whose stop left work running ends so, and the run's last log records
// are still shipped. One task at a time: a later one takes the earlier one's place. Open files
// are flushed after it.
#include <functional>

namespace norvanta::util {

void SetQuickExitTask(std::function<void()> task);

}  // namespace norvanta::util
