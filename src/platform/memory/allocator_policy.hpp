#pragma once
// The allocator's settings: the one place that sets them, for the kind of run the program's start
// chooses, with the process's memory account (account.hpp). The engines set none: a setting is
// process-wide, and what suits one run of a command (keeping freed memory at hand for the next
// buffer) holds memory for good in a server that runs for weeks.
namespace norvanta::memory {

enum class AllocatorUse {
  // One command and its end: freed memory is kept at hand for the next buffer.
  kCommand,
  // A long-running server: what a burst of requests took goes back to the system afterwards. Its
  // own account counts and is never refused: its requests have accounts of their own.
  kServer,
};

// Sets every setting for `use`; the later call wins. Call before the threads that use the
// allocator start.
void SetAllocatorPolicy(AllocatorUse use);

// Holds the process's account to the memory a command has: what its counted blocks hold now and
// what the machine, or its container, has available now (what the command holds beyond its blocks,
// its code, data and stacks, is in use already and not in what is available), less what it will
// hold beyond its blocks from now on (the account's way out of a refusal, 4 MiB; the stacks of its
// threads, 1 MiB; the free room between small blocks, 4 MiB: 9 MiB in all; the free heap top a
// command keeps is not touched until used); past that the command ends with a message
// saying what the document needs and what there is, before the kernel has to stop it. Called
// where a command's work starts (reading the figures costs a tenth of a millisecond, which its
// help and version need not pay), before its threads start.
void LimitCommandMemory();

// Gives the free memory of every arena back to the system (malloc_trim); costs in proportion to
// the heap, so call it when the process is quiet.
void ReturnFreeMemory();

}  // namespace norvanta::memory
