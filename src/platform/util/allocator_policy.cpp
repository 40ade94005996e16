#include "platform/util/allocator_policy.hpp"

#include <malloc.h>

namespace norvanta::util {

namespace {

// Blocks from this size on are mapped on their own. glibc starts at 128 KiB but raises the bound
// up to 32 MiB as large blocks are freed, after which they stay in the arenas.
constexpr int kOwnMappingFrom = 1 << 20;

}  // namespace

void PrepareHeapForServer() {
#ifdef M_MMAP_THRESHOLD
  (void)mallopt(M_MMAP_THRESHOLD, kOwnMappingFrom);
#endif
}

void ReturnFreeMemory() { (void)malloc_trim(0); }

}  // namespace norvanta::util
