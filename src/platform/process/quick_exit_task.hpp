#pragma once
// The process's end at once (std::quick_exit), without its static destructors: a server whose stop
// left work running ends so. What must still happen first: the quick-exit task (the run's last
// remote log records are shipped), then what every way out does (the gathered output written, by
// the exit deadline where one is set, and the pending temporary files removed), then the C
// library's streams flushed. One task at a time: a later one takes the earlier one's place.
#include <functional>

namespace norvanta::process {

void SetQuickExitTask(std::function<void()> task);

// Ends the process with `status` as std::quick_exit does, after the steps above.
[[noreturn]] void QuickExit(int status);

}  // namespace norvanta::process
