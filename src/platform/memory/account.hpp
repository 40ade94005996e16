#pragma once
// Memory accounts: what a request holds, counted wherever it is allocated. The program's
// allocation hooks (allocation_hooks.cpp: operator new and delete, and the C allocator, which the
// shared libraries use too) count every block to the account of the thread that allocates it: the
// account a scope set on that thread, else the process's own. A request's account draws on the
// request's share of the document room (byte_budget.hpp), so a small document that unfolds into
// much memory (a PDF whose compressed objects hold a million dictionaries, an XML or JSON answer
// that decodes into many records) is refused like a large one; the command line's is held to the
// memory available to it. Work a request hands to another thread carries its account (Carried).
//
// The rules, as the hooks apply them:
// - A block counts to the account of the thread that allocates it, and goes back to the account
//   of the thread that frees it; a large block (256 KiB and more) goes back to the account it was
//   counted to, whichever thread frees it, or to none once that account has ended. A block that
//   a cache keeps past its request is counted once, to the request that made it.
// - Each thread tells its account in batches (256 KiB), so an account may be that much behind per
//   thread; an account that outgrows what its share holds asks the share for more.
// - Once its share cannot grow (the room is full, or it could never fit), the account is refused:
//   told through the share's hook (the server answers the request at once) and, for a command, at
//   its end. The allocation that went past fails (operator new throws std::bad_alloc, nothrow:
//   null) where the request's code catches it, and the request ends: let through, a large block's
//   pages would be touched past the room before anything looked at the account again. The next
//   few MiB still go through, so that code on its way out (destructors, error texts) is never
//   refused; past that, every allocation of the request's own code fails.
// - A block taken in proportion to a document is weighed before it is taken (Weigh), so that a
//   refusal comes as an error where the code can say so, before any of it is touched.
// - The C allocator never fails for an account: a library that does not check each block would
//   crash. A library's allocations past the share are counted, and the request's next allocation
//   of its own code (or its cancellation) ends it. Nor is an allocation refused inside a callback
//   from a C library (NoRefusalHere), nor while an exception unwinds the stack.
//
// The sanitizer and fuzz builds, whose runtimes own the C allocator, count its blocks through the
// hooks the runtime calls on each allocation and release (CAllocatorCounted: once installed).
#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/memory/thread_count.hpp"
#include "platform/result/result.hpp"

namespace norvanta::memory {

class ByteAllowance;

// Sentinel, compared with errors::Is: a command's account is refused (NotEnoughMemory).
extern const Err ErrNotEnoughMemory;  // "not enough memory"

// What a refused account needed, and the most it could have had.
struct AccountRefusal {
  std::uint64_t needed = 0;
  std::uint64_t ceiling = 0;
  bool too_large = false;  // it could never fit (a request: 413), else the room was full (503)
};

// No ceiling: an account that counts and is never refused.
inline constexpr std::uint64_t kNoCeiling = ~std::uint64_t{0};

// What a refused account may still allocate on its way out (unwinding, destructors, the error's
// text) before its allocations fail.
inline constexpr std::uint64_t kRefusedWayOut = std::uint64_t{4} << 20;

union ProcessAccountHolder;

class Account {
 public:
  // A request's account: what its threads allocate draws on `share`, the request's share of the
  // document room.
  explicit Account(std::shared_ptr<ByteAllowance> share);
  ~Account();
  Account(const Account&) = delete;
  Account& operator=(const Account&) = delete;

  // The bytes counted to the account now (blocks allocated less blocks given back; what a thread
  // has not told yet is left out).
  std::int64_t Held() const noexcept { return held_->load(std::memory_order_relaxed); }
  // The most it held, as its threads told it.
  std::uint64_t Peak() const noexcept { return peak_.load(std::memory_order_relaxed); }
  // The most the account may hold before it is refused; none for the server's own.
  std::optional<std::uint64_t> Ceiling() const;
  // The account's refusal, once it is refused.
  std::optional<AccountRefusal> Refused() const;
  // The error of its refusal: the share's sentinel (ErrRequestDocumentsTooLarge,
  // ErrDocumentMemoryExhausted) for a request, ErrNotEnoughMemory for a command, with a message
  // that says what it needed and what there is; none while it is not refused.
  std::optional<Err> RefusalError() const;

 private:
  friend union ProcessAccountHolder;
  friend void LimitProcessAccount(std::uint64_t ceiling, std::string from);
  friend bool TellAccount(Account& account, std::int64_t bytes, bool may_fail, bool may_grow);
  friend Status Weigh(std::uint64_t bytes);
  friend void TakeOff(Account& account, std::int64_t bytes) noexcept;
  friend std::atomic<std::uint32_t>& OwnerNumber(Account& account) noexcept;

  // The process's own: counts, and is never refused until a command limits it.
  constexpr Account() noexcept = default;

  // Past what the account may hold without asking: asks its share for more. False when the
  // allocation of `told` bytes that brought it to `held` must fail (`may_fail`, and it takes the
  // account past its room, or the account was refused some way back).
  bool Grow(std::int64_t held, std::int64_t told, bool may_fail);
  // Whether the account can hold `bytes` more beside what it holds; when not, it is refused.
  bool Admits(std::uint64_t bytes);
  // Whether the account has room for `needed` bytes in all (its share asked for more where it has
  // one); when not, it is refused with `kept` bytes held.
  bool HasRoom(std::uint64_t needed, std::int64_t kept);
  // The account is refused: from now on only its way out may allocate.
  void RefuseAt(std::int64_t held, const AccountRefusal& refusal);

  // Its count: its own for the process's account, kept with the share for a request's (which the
  // share reads when it is released or refused: ByteAllowance::AccountCount).
  std::atomic<std::int64_t> own_held_{0};
  std::atomic<std::int64_t>* held_ = &own_held_;
  std::atomic<std::uint64_t> peak_{0};
  // A command's ceiling (none for a request, whose share is its ceiling, and for the server).
  std::atomic<std::uint64_t> ceiling_{kNoCeiling};
  std::shared_ptr<ByteAllowance> share_;
  // Once refused: the most it may hold on its way out, and why it was refused.
  std::atomic<bool> refused_{false};
  std::atomic<std::int64_t> refused_beyond_{0};
  AccountRefusal refusal_;             // written before refused_ is set
  std::atomic<bool> refusing_{false};  // the first refusal writes refusal_
  std::string ceiling_from_;           // where a command's ceiling comes from, for its message
  // Its number among the owners of large blocks (owned_blocks.hpp), given with its first one; the
  // process's is 1.
  std::atomic<std::uint32_t> owner_{1};
};

// For the allocation hooks (allocation_hooks.cpp) and the owned blocks: counts `bytes` (less than
// 0: given back) to `account` at once; false when the allocation that made them must fail
// (`may_fail`: it can, and the account was refused and is past its way out). Without `may_grow`
// the account is only counted, not checked against its share (a scope's end).
bool TellAccount(Account& account, std::int64_t bytes, bool may_fail, bool may_grow = true);
// Tells the thread's account what the thread's allocations came to since it was last told.
bool TellPending(ThreadCount& thread, bool may_fail, bool may_grow = true);
// Takes `bytes` off `account`, with nothing else.
void TakeOff(Account& account, std::int64_t bytes) noexcept;
// The account's number among the owners of large blocks (0 until its first one; the owned blocks'
// table gives it one, under its lock).
std::atomic<std::uint32_t>& OwnerNumber(Account& account) noexcept;

// The process's own account: what no scope counts. The server's counts and is never refused; a
// command's is limited (LimitProcessAccount).
Account& ProcessAccount() noexcept;

// Holds the process's account to `ceiling` bytes from now on (the command line: the memory
// available to it; `from` says where that figure comes from); kNoCeiling lifts the limit. Call it
// before the threads that allocate start: a refusal under an earlier limit is forgotten.
void LimitProcessAccount(std::uint64_t ceiling, std::string from);

// The account the calling thread counts to.
Account& CurrentAccount() noexcept;

// True where the allocation hooks count. CAllocatorCounted: the C allocator's blocks count too
// (in the sanitizer and fuzz builds, once their runtime calls the hooks: before main).
bool HooksInstalled() noexcept;
bool CAllocatorCounted() noexcept;

// Sets the calling thread's account while it lives, and the one before it again at its end; the
// thread's counts not told yet go to the account they were counted under. Null: the process's.
class AccountScope {
 public:
  explicit AccountScope(std::shared_ptr<Account> account);
  ~AccountScope();
  AccountScope(const AccountScope&) = delete;
  AccountScope& operator=(const AccountScope&) = delete;

  const std::shared_ptr<Account>& account() const { return account_; }

 private:
  std::shared_ptr<Account> account_;
  Account* outer_account_;
  const AccountScope* outer_scope_;
};

// The calling thread's account, to be carried to another thread (null: the process's).
std::shared_ptr<Account> CarriedAccount();

// `work`, to run under the calling thread's account on whichever thread calls it.
template <class F>
auto Carried(F work) {
  return [account = CarriedAccount(), work = std::move(work)]<class... A>
    requires std::invocable<F&, A...>
  (A&&... args) mutable -> std::invoke_result_t<F&, A...> {
    const AccountScope scope(account);
    return std::invoke(work, std::forward<A>(args)...);
  };
}

// Where no allocation may be refused: a callback that a C library calls (an exception must not
// unwind through the library's frames). Allocations are still counted; the request learns of a
// refusal at its next allocation outside, or through its cancellation.
class NoRefusalHere {
 public:
  NoRefusalHere() noexcept { ++thread_count.unrefusable; }
  ~NoRefusalHere() { --thread_count.unrefusable; }
  NoRefusalHere(const NoRefusalHere&) = delete;
  NoRefusalHere& operator=(const NoRefusalHere&) = delete;
};

// Around an allocation the caller can do without (room asked for at once, where growing step by
// step also serves): one that does not fit the account's share fails alone, with std::bad_alloc,
// and the account goes on unrefused.
class TentativeAllocation {
 public:
  TentativeAllocation() noexcept { ++thread_count.tentative; }
  ~TentativeAllocation() { --thread_count.tentative; }
  TentativeAllocation(const TentativeAllocation&) = delete;
  TentativeAllocation& operator=(const TentativeAllocation&) = delete;
};

// The error of an allocation that failed (std::bad_alloc) on this thread: its account's refusal,
// or "out of memory" when the system had none.
Err FailedAllocation();

// Weighs a block of `bytes` that the calling thread is about to take against its account's room,
// beside what the account holds. When the room cannot hold it, the account is refused as an
// allocation past the room would have it (a request's share first asks its room for more, as for
// an allocation) and its refusal is the error; an account refused before fails at once. Nothing is
// counted: the block counts once it is taken.
Status Weigh(std::uint64_t bytes);

// Counts `bytes` of memory the program maps itself (mmap) to the calling thread's account, and
// gives them back. Never refuses: the mapping's user is the request's own code, which the next
// allocation or its cancellation stops.
void CountMapping(std::size_t bytes) noexcept;
void UncountMapping(std::size_t bytes) noexcept;

}  // namespace norvanta::memory
