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
// 2), define operator new and delete over the runtime's malloc, and count every other block
// through the hooks the runtime calls on each allocation and release
// (__sanitizer_install_malloc_and_free_hooks): the C allocator's, the libraries' and the runtime's
// own for its interceptors (strdup), each by the size the runtime keeps for it. The program
// exports its operator new and delete there (memory/exported_allocator.list), so that the shared
// libraries (qpdf, the C++ runtime) allocate through them as they do in the release build, where
// both are linked in. ThreadSanitizer calls no hook for its aligned allocations: the program
// defines those over the runtime's and counts them itself.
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
#else
#if defined(__SANITIZE_THREAD__)
#define NORVANTA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NORVANTA_THREAD_SANITIZER 1
#endif
#endif
// The sanitizer runtimes' allocator interface (GCC installs no header for it). The size is looked
// up by the block's address; its bytes are not read, which GCC must be told of a block just
// allocated.
#if defined(__clang__)
#define NORVANTA_ADDRESS_ONLY
#else
#define NORVANTA_ADDRESS_ONLY [[gnu::access(none, 1)]]
#endif
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*allocated)(const volatile void* block, std::size_t size),
                                              void (*freed)(const volatile void* block));
NORVANTA_ADDRESS_ONLY std::size_t __sanitizer_get_allocated_size(const volatile void* block);
#if NORVANTA_THREAD_SANITIZER
void* __interceptor_memalign(std::size_t alignment, std::size_t size);
void* __interceptor_aligned_alloc(std::size_t alignment, std::size_t size);
int __interceptor_posix_memalign(void** out, std::size_t alignment, std::size_t size);
void* __interceptor_valloc(std::size_t size);
void* __interceptor_pvalloc(std::size_t size);
#endif
}
// NOLINTEND(bugprone-reserved-identifier)
#endif

namespace norvanta::memory {

namespace {

#if NORVANTA_ALLOCATION_HOOKS == 2
// True once the runtime calls the hooks below (set before main, before any thread starts).
constinit bool runtime_hooks = false;

// Above 0 while operator new or delete is in the runtime's allocator: the runtime's hooks leave
// that block to them, which count it themselves. Volatile: the compiler takes malloc and free for
// calls that cannot reach this file's variables, and would otherwise drop the change around them.
thread_local constinit volatile unsigned own_block = 0;

class OwnBlock {
 public:
  OwnBlock() noexcept { own_block = own_block + 1; }
  ~OwnBlock() { own_block = own_block - 1; }
  OwnBlock(const OwnBlock&) = delete;
  OwnBlock& operator=(const OwnBlock&) = delete;
};
#endif

}  // namespace

bool HooksInstalled() noexcept { return true; }

#if NORVANTA_ALLOCATION_HOOKS == 1
bool CAllocatorCounted() noexcept { return true; }
#else
bool CAllocatorCounted() noexcept { return runtime_hooks; }
#endif

namespace {

#if NORVANTA_ALLOCATION_HOOKS == 1
void* Allocate(std::size_t size) { return __libc_malloc(size); }
void* AllocateAligned(std::size_t alignment, std::size_t size) { return __libc_memalign(alignment, size); }
void Release(void* block) { __libc_free(block); }
#else
// The sanitizer's runtime allocates.
void* Allocate(std::size_t size) {
  const OwnBlock own;
  return std::malloc(size);
}
void* AllocateAligned(std::size_t alignment, std::size_t size) {
  const OwnBlock own;
  void* block = nullptr;
  return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}
void Release(void* block) {
  const OwnBlock own;
  std::free(block);
}
#endif

// A thread tells its account once its count moved this far.
constexpr std::int64_t kBatch = std::int64_t{256} << 10;

// What a block takes of the heap: the size glibc keeps in the word in front of it, less the three
// flag bits below (the size malloc_usable_size reads, without its call and its look at the next
// block); under a sanitizer, the size its runtime keeps for the block (what was asked, 1 for 0),
// the same when it is allocated and when it is freed, whichever hook counts it.
[[gnu::always_inline]] inline std::size_t Footprint(const void* block) {
#if NORVANTA_ALLOCATION_HOOKS == 1
  return reinterpret_cast<const std::size_t*>(block)[-1] & ~std::size_t{7};
#else
  return __sanitizer_get_allocated_size(block);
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

#if NORVANTA_ALLOCATION_HOOKS == 2
// The runtime's hooks, called inside its malloc and free on the allocating thread for every block
// but operator new's: the block counts as the C allocator's do in the release build (never
// refused; past its share the account is refused, and the request's next operator new fails).
// Most calls only move the thread's batch. Only a batch told past what the share holds may allocate
// (the share's bookkeeping, whose own blocks are told later: Bookkeeping); the runtimes call the
// hooks outside their allocator's locks, where an allocation is safe.
[[gnu::always_inline]] inline void* Seen(void* block) {
  if (own_block == 0) (void)Counted(block);
  return block;
}

void SeenAllocated(const volatile void* block, std::size_t) { (void)Seen(const_cast<void*>(block)); }

void SeenFreed(const volatile void* block) {
  if (block == nullptr || own_block != 0) return;
  void* freed = const_cast<void*>(block);
  if (!DischargedQuickly(freed)) Discharge(freed);
}

// Before main, so that the blocks counted at their release were counted when allocated, save
// those of the libraries' and the program's start.
[[gnu::constructor(101)]] void InstallRuntimeHooks() {
  runtime_hooks = __sanitizer_install_malloc_and_free_hooks(SeenAllocated, SeenFreed) != 0;
}
#endif

}  // namespace

}  // namespace norvanta::memory

using norvanta::memory::Counted;
using norvanta::memory::DeleteBlock;
using norvanta::memory::NewBlock;
using norvanta::memory::NewBlockOrNull;
#if NORVANTA_THREAD_SANITIZER
using norvanta::memory::Seen;
#endif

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
#elif NORVANTA_THREAD_SANITIZER
// ThreadSanitizer's aligned allocations, which call no hook: counted here as the hook would.
extern "C" {

void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return Seen(__interceptor_memalign(alignment, size));
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return Seen(__interceptor_aligned_alloc(alignment, size));
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  const int failed = __interceptor_posix_memalign(out, alignment, size);
  if (failed == 0) (void)Seen(*out);
  return failed;
}

void* valloc(std::size_t size) noexcept { return Seen(__interceptor_valloc(size)); }

void* pvalloc(std::size_t size) noexcept { return Seen(__interceptor_pvalloc(size)); }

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
