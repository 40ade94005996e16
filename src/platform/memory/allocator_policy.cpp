#include "platform/memory/allocator_policy.hpp"

#include <malloc.h>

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

// What a command's account does not see of what the command takes (the allocator's own pages and
// the room between blocks, thread stacks, the libraries it loads, the file cache its output
// takes): an eighth of what is available is kept for it.
constexpr std::uint64_t kUnseenShare = 8;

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
  if (memory.available > 0) {
    LimitProcessAccount(memory.available - memory.available / kUnseenShare, memory.available_from);
  }
}

void ReturnFreeMemory() { (void)malloc_trim(0); }

}  // namespace norvanta::memory
