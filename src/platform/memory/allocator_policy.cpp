#include "platform/memory/allocator_policy.hpp"

#include <malloc.h>

#include <algorithm>

#include "platform/memory/account.hpp"
#include "platform/memory/available_memory.hpp"

namespace norvanta::memory {

namespace {

// glibc's own defaults, set again where a use keeps them (the later call wins over an earlier).
constexpr int kDefaultTopPad = 128 * 1024;

// A command's rewrite (qpdf's writer) gathers each stream in a fresh buffer of the stream's size
// and frees it again; glibc hands memory freed at the top of its heap back to the system at once,
// so every stream's buffer was faulted in anew. Keeping this much free heap top lets the next
// buffer reuse the same pages; the command ends soon after.
constexpr int kCommandTopPad = 16 << 20;

// In the server, blocks from this size on are mapped on their own, so a document or a stream
// buffer goes back to the system when it is freed. glibc starts at 128 KiB but raises the bound
// up to 32 MiB as large blocks are freed, after which they stay in the arenas.
constexpr int kServerOwnMappingFrom = 1 << 20;

// What a command will hold beyond the blocks its account counts, from the moment its limit is
// set: what the account lets through on a refusal's way out; the stacks of the threads it starts
// (the parallel inputs, the hash's helpers, the lock renewal), which touch some 20 KiB each; and
// the free room between the allocator's small blocks, which a command reuses as it goes (its heap
// top is kept for the next buffer, not added to its peak: a block of 128 KiB and more is mapped
// on its own, and the pages kept above the top are not touched until used). Measured in memory
// groups of 64 MiB to 512 MiB: the group's peak stayed within 5 MiB of the account's ceiling.
constexpr std::uint64_t kThreadStacks = std::uint64_t{1} << 20;
constexpr std::uint64_t kFreeBetweenBlocks = std::uint64_t{4} << 20;
constexpr std::uint64_t kBeyondCounted = kRefusedWayOut + kThreadStacks + kFreeBetweenBlocks;
static_assert(kBeyondCounted == std::uint64_t{9} << 20, "allocator_policy.hpp names this figure");

}  // namespace

void SetAllocatorPolicy(AllocatorUse use) {
  switch (use) {
    case AllocatorUse::kCommand:
      (void)mallopt(M_TOP_PAD, kCommandTopPad);
      break;
    case AllocatorUse::kServer:
      // Every arena keeps its top pad: a pad of megabytes times dozens of arenas stays resident.
      (void)mallopt(M_TOP_PAD, kDefaultTopPad);
      (void)mallopt(M_MMAP_THRESHOLD, kServerOwnMappingFrom);
      LimitProcessAccount(kNoCeiling, {});
      break;
  }
}

void LimitCommandMemory() {
  const MemoryFigures memory = ReadMemoryFigures();
  if (memory.available == 0) return;
  // What the command has: what it holds now and what is available. Of what it holds, what lies
  // beyond its counted blocks (its code, data and stacks, the libraries it loaded) is already in
  // use, not in what is available; its counted blocks may have the rest, less what it will hold
  // beyond them from now on.
  const auto counted = static_cast<std::uint64_t>(std::max<std::int64_t>(ProcessAccount().Held(), 0));
  const std::uint64_t has = memory.available + counted;
  LimitProcessAccount(has > kBeyondCounted ? has - kBeyondCounted : 0, memory.available_from);
}

void ReturnFreeMemory() { (void)malloc_trim(0); }

}  // namespace norvanta::memory
