#pragma once
// The bound of what runs at the end of the process. A command has none: its end (the last remote
// log batch, the results and records still to be written) takes as long as that takes. A server
// that was told to stop sets one, so that nothing at its end outlasts the stop's bound: by the
// deadline its log work is over (the last remote batch cut, the last records written or given
// up on), and the process then ends at once (process::QuickExit).
#include <chrono>
#include <optional>

namespace norvanta::process {

using ExitClock = std::chrono::steady_clock;

// What the end keeps for its last records: work at the end (the last remote log batch) is cut this
// long before the deadline, so that the records saying what it left undone are still written.
inline constexpr std::chrono::milliseconds kLastRecordsTime{500};

// Sets the deadline; a later call moves it.
void SetExitDeadline(ExitClock::time_point deadline);

// When the process must have ended; none unless set.
std::optional<ExitClock::time_point> ExitDeadline();

}  // namespace norvanta::process
