#pragma once
// For a process that must never wait on its own standard error (the Local API): its records, and
// whatever else it writes there, go into a queue of a few MiB that one thread writes
// (files::BackgroundWriter), so that no request, listener or stop waits on a pipe that nobody
// drains. Records that do not fit are dropped, and so are those a failed write loses (a full
// disk); once standard error takes writes again, a warning record "Log records dropped: standard
// error did not take them" with "records" (their count), and "error" (the system's reason) where a
// failed write lost some, stands in their place. At the end what is queued is written by the exit deadline
// (files::WriteGatheredOutput). A command's records keep waiting on standard error: they are part
// of its result.
#include <cstdint>
#include <string>

namespace norvanta::logs {

// From now on. Does nothing unless the program's standard streams were taken
// (files::TakeStandardStreams).
void QueueStandardError();

// The line that stands for `dropped` records; `error`: the errno of the failed write that lost some
// of them, 0 when none did.
std::string DroppedRecordsLine(std::uint64_t dropped, int error);

}  // namespace norvanta::logs
