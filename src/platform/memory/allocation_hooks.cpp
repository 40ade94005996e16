// The program's allocation hooks: operator new and delete, and the C allocator's functions, which
// the program defines over glibc's own (glibc takes its internal calls and the shared libraries'
// through them too, as it does for any replacement allocator). Each hook allocates with glibc and
// counts the block to the calling thread's account (account.hpp): its size as glibc keeps it in
// the word in front of the block (the size malloc_usable_size reads, the header included). A block
// is given back to glibc as it came, so a block allocated past the hooks (glibc's own start) is
// freed through them unharmed; only its count is missed. Most allocations only add to the
// thread's batch: a few instructions beside glibc's own.
//
// The sanitizer and fuzz builds, whose runtimes own the C allocator (NORVANTA_ALLOCATION_HOOKS
// 2), define operator new and delete alone, over the runtime's malloc, and count by the size the
// runtime gives (malloc_usable_size): what C libraries allocate is not counted there.
#include "platform/memory/account.hpp"

#if NORVANTA_ALLOCATION_HOOKS

#include <errno.h>
#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/memory/owned_blocks.hpp"

#if NORVANTA_ALLOCATION_HOOKS == 1
// glibc's own allocator, which it exports under these names for allocators that wrap it.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* block);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)
#endif

namespace norvanta::memory {

bool HooksInstalled() noexcept { return true; }

bool CAllocatorCounted() noexcept { return NORVANTA_ALLOCATION_HOOKS == 1; }

namespace {

#if NORVANTA_ALLOCATION_HOOKS == 1
void* Allocate(std::size_t size) { return __libc_malloc(size); }
void* AllocateAligned(std::size_t alignment, std::size_t size) { return __libc_memalign(alignment, size); }
void Release(void* block) { __libc_free(block); }
#else
// The sanitizer's runtime allocates.
void* Allocate(std::size_t size) { return std::malloc(size); }
void* AllocateAligned(std::size_t alignment, std::size_t size) {
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}
void Release(void* block) { std::free(block); }
#endif

// A thread tells its account once its count moved this far.
constexpr std::int64_t kBatch = std::int64_t{256} << 10;

// What a block takes of the heap: the size glibc keeps in the word in front of it, less the three
// flag bits below (the size malloc_usable_size reads, without its call and its look at the next
// block); under a sanitizer, the size its runtime gives.
[[gnu::always_inline]] inline std::size_t Footprint(const void* block) {
#if NORVANTA_ALLOCATION_HOOKS == 1
  return reinterpret_cast<const std::size_t*>(block)[-1] & ~std::size_t{7};
#else
  return malloc_usable_size(const_cast<void*>(block));
#endif
}

// Counts a block in the thread's batch, where it fits there: most allocations end here.
[[gnu::always_inline]] inline bool ChargedQuickly(const void* block) {
  const std::size_t bytes = Footprint(block);
  ThreadCount& thread = thread_count;
  const std::int64_t told = thread.pending + static_cast<std::int64_t>(bytes);
  if (bytes >= kOwnedFrom || told >= kBatch) return false;
  thread.pending = told;
  return true;
}

// Takes a block's count off the thread's batch, where that is all it takes.
[[gnu::always_inline]] inline bool DischargedQuickly(const void* block) {
  const std::size_t bytes = Footprint(block);
  ThreadCount& thread = thread_count;
  const std::int64_t told = thread.pending - static_cast<std::int64_t>(bytes);
  if (bytes >= kOwnedFrom || told <= -kBatch) return false;
  thread.pending = told;
  return true;
}

// A large block counts to its account at once, recorded as its own.
[[gnu::noinline]] bool ChargeLarge(void* block, std::size_t bytes, bool may_fail) {
  ThreadCount& thread = thread_count;
  const auto size = static_cast<std::int64_t>(bytes);
  Account& account = CurrentAccount();
  if (thread.bookkeeping == 0 && RecordOwnedBlock(block, account)) {
    if (TellAccount(account, size, may_fail)) return true;
    (void)ReturnOwnedBlock(block, 0);
    return false;
  }
  const std::int64_t told = thread.pending + size;
  thread.pending = told;
  if (told < kBatch || TellPending(thread, may_fail)) return true;
  thread.pending += told - size;
  return false;
}

// Counts a block just allocated; false when it must go back uncounted and the allocation fail
// (only where `may_fail`).
[[gnu::noinline]] bool Charge(void* block, bool may_fail) {
  const std::size_t bytes = Footprint(block);
  if (bytes >= kOwnedFrom) [[unlikely]] {
    return ChargeLarge(block, bytes, may_fail);
  }
  ThreadCount& thread = thread_count;
  const std::int64_t told = thread.pending + static_cast<std::int64_t>(bytes);
  thread.pending = told;
  if (told < kBatch) [[likely]] {
    return true;
  }
  if (TellPending(thread, may_fail)) return true;
  // The others are told next time; this one was never counted.
  thread.pending += told - static_cast<std::int64_t>(bytes);
  return false;
}

// Takes a block's count back, before it goes back to glibc (after that, its address may be
// another thread's new block).
[[gnu::noinline]] void Discharge(void* block) {
  const std::size_t bytes = Footprint(block);
  if (bytes >= kOwnedFrom) [[unlikely]] {
    if (ReturnOwnedBlock(block, static_cast<std::int64_t>(bytes))) return;
  }
  ThreadCount& thread = thread_count;
  thread.pending -= static_cast<std::int64_t>(bytes);
  if (thread.pending > -kBatch) [[likely]] {
    return;
  }
  (void)TellPending(thread, false);
}

[[maybe_unused, gnu::always_inline]] inline void* Counted(void* block) {
  if (block != nullptr && !ChargedQuickly(block)) (void)Charge(block, false);
  return block;
}

// operator new: glibc's block, counted; std::bad_alloc when the account refuses it, or when
// glibc has none and no new-handler makes room.
[[gnu::noinline]] void* NewBlockSlowly(void* block, std::size_t size, std::size_t alignment) {
  for (;;) {
    if (block != nullptr) {
      if (Charge(block, true)) return block;
      Release(block);
      throw std::bad_alloc();
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    block = alignment <= alignof(std::max_align_t) ? Allocate(size) : AllocateAligned(alignment, size);
  }
}

[[gnu::always_inline]] inline void* NewBlock(std::size_t size, std::size_t alignment) {
  void* block = alignment <= alignof(std::max_align_t) ? Allocate(size) : AllocateAligned(alignment, size);
  if (block != nullptr && ChargedQuickly(block)) [[likely]] {
    return block;
  }
  return NewBlockSlowly(block, size, alignment);
}

void* NewBlockOrNull(std::size_t size, std::size_t alignment) noexcept {
  try {
    return NewBlock(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

[[gnu::always_inline]] inline void DeleteBlock(void* block) noexcept {
  if (block == nullptr) return;
  if (!DischargedQuickly(block)) Discharge(block);
  Release(block);
}

[[maybe_unused]] bool PowerOfTwo(std::size_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

}  // namespace norvanta::memory

using norvanta::memory::Counted;
using norvanta::memory::DeleteBlock;
using norvanta::memory::NewBlock;
using norvanta::memory::NewBlockOrNull;

#if NORVANTA_ALLOCATION_HOOKS == 1
extern "C" {

void* malloc(std::size_t size) noexcept { return Counted(__libc_malloc(size)); }

void free(void* block) noexcept { DeleteBlock(block); }

void* calloc(std::size_t count, std::size_t size) noexcept { return Counted(__libc_calloc(count, size)); }

void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr) return malloc(size);
  if (size == 0) {
    // glibc frees the block and answers null.
    free(block);
    return nullptr;
  }
  if (!norvanta::memory::DischargedQuickly(block)) norvanta::memory::Discharge(block);
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr) {
    // Without room the block stays as it was, counted again.
    (void)Counted(block);
    return nullptr;
  }
  return Counted(moved);
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, bytes);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept { return Counted(__libc_memalign(alignment, size)); }

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  if (!norvanta::memory::PowerOfTwo(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (alignment % sizeof(void*) != 0 || !norvanta::memory::PowerOfTwo(alignment)) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *out = block;
  return 0;
}

void* valloc(std::size_t size) noexcept { return memalign(static_cast<std::size_t>(::getpagesize()), size); }

void* pvalloc(std::size_t size) noexcept {
  const auto page = static_cast<std::size_t>(::getpagesize());
  std::size_t rounded = 0;
  if (__builtin_add_overflow(size, page - 1, &rounded)) {
    errno = ENOMEM;
    return nullptr;
  }
  return memalign(page, rounded & ~(page - 1));
}

}  // extern "C"
#endif

void* operator new(std::size_t size) { return NewBlock(size, 0); }
void* operator new[](std::size_t size) { return NewBlock(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return NewBlock(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return NewBlock(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NewBlockOrNull(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NewBlockOrNull(size, 0); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlockOrNull(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return NewBlockOrNull(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept { DeleteBlock(block); }
void operator delete[](void* block) noexcept { DeleteBlock(block); }
void operator delete(void* block, std::size_t) noexcept { DeleteBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { DeleteBlock(block); }
void operator delete(void* block, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete[](void* block, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { DeleteBlock(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { DeleteBlock(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { DeleteBlock(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { DeleteBlock(block); }

#else

namespace norvanta::memory {

bool HooksInstalled() noexcept { return false; }

bool CAllocatorCounted() noexcept { return false; }

}  // namespace norvanta::memory

#endif
