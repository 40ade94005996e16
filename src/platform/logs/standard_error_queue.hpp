#pragma once
// For a process that must never wait on its own standard error (the Local API): its records, and
// whatever else it writes there, go into a queue of a few MiB that one thread writes
// (util::BackgroundWriter), so that no request, listener or stop waits on a pipe that nobody
// drains. Records that do not fit are dropped; once standard error takes writes again, a warning
// record "Log records dropped: standard error did not take them" with "records" (their count)
// stands in their place. At the end what is queued is written by the exit deadline
// (util::WriteGatheredOutput). A command's records keep waiting on standard error: they are part
// of its result.
#include <cstdint>
#include <string>

namespace norvanta::logs {

// From now on. Does nothing unless the program's standard streams were taken
// (util::TakeStandardStreams).
void QueueStandardError();

// The line that stands for `dropped` records.
std::string DroppedRecordsLine(std::uint64_t dropped);

}  // namespace norvanta::logs
