#pragma once
// Memory a long-running process took for a burst of work, given back to the system afterwards.
// glibc's allocator keeps what is freed in its arenas for reuse; a server that ran a burst of
// large documents would hold that memory for good.
namespace norvanta::util {

// Sets the allocator up for a long-running server: a large block (a document, a stream buffer)
// is a mapping of its own that goes back to the system when it is freed, rather than a piece of
// an arena that keeps it. Call once, before the threads start.
void PrepareHeapForServer();

// Gives the free memory of every arena back to the system (malloc_trim); costs in proportion to
// the heap, so call it when the process is quiet.
void ReturnFreeMemory();

}  // namespace norvanta::util
