#include "platform/memory/account.hpp"

#include <exception>

#include <fmt/core.h>

#include "platform/context/context.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/memory/owned_blocks.hpp"
#include "platform/memory/size_text.hpp"
#include "platform/result/result.hpp"

namespace norvanta::memory {

const Err ErrNotEnoughMemory = Err::New("not enough memory");

thread_local constinit ThreadCount thread_count;

// The process's account, made before any code runs and never destroyed: blocks are freed until
// the process's very end.
union ProcessAccountHolder {
  constexpr ProcessAccountHolder() : account() {}
  ~ProcessAccountHolder() {}
  Account account;
};

namespace {

constinit ProcessAccountHolder process_holder;

constexpr auto kWayOut = static_cast<std::int64_t>(kRefusedWayOut);

// What a share is asked for beyond what is needed, so that an account asks once every so often:
// an eighth of what it holds, at least 1 MiB.
std::uint64_t Ahead(std::uint64_t needed) { return std::max<std::uint64_t>(std::uint64_t{1} << 20, needed / 8); }

}  // namespace

Account& ProcessAccount() noexcept { return process_holder.account; }

Account& CurrentAccount() noexcept {
  Account* account = thread_count.account;
  return account != nullptr ? *account : ProcessAccount();
}

void LimitProcessAccount(std::uint64_t ceiling, std::string from) {
  Account& process = ProcessAccount();
  process.ceiling_from_ = std::move(from);
  process.ceiling_.store(ceiling, std::memory_order_release);
  // A new limit: what the account was refused under the old one is over.
  process.refused_.store(false, std::memory_order_release);
  process.refusing_.store(false, std::memory_order_release);
}

Account::Account(std::shared_ptr<ByteAllowance> share) : share_(std::move(share)), owner_(0) {
  if (share_) held_ = &share_->AccountCount();
}

Account::~Account() { UnregisterOwner(owner_.load(std::memory_order_acquire)); }

std::optional<std::uint64_t> Account::Ceiling() const {
  if (share_) return share_->Ceiling();
  const std::uint64_t ceiling = ceiling_.load(std::memory_order_acquire);
  if (ceiling == kNoCeiling) return std::nullopt;
  return ceiling;
}

std::optional<AccountRefusal> Account::Refused() const {
  if (refused_.load(std::memory_order_acquire)) return refusal_;
  // Its share refused for an older request's sake.
  if (!share_ || !share_->RefusedNow()) return std::nullopt;
  const std::optional<Refusal> refusal = share_->Refused();
  if (!refusal) return std::nullopt;
  return AccountRefusal{static_cast<std::uint64_t>(std::max<std::int64_t>(Held(), 0)), share_->Ceiling(),
                        refusal->TooLarge};
}

std::optional<Err> Account::RefusalError() const {
  const std::optional<AccountRefusal> refused = Refused();
  if (!refused) return std::nullopt;
  if (!share_) {
    return Err::Wrapped(
        fmt::format("not enough memory for the document: it needs more than {}, all the memory "
                    "available to this command{}",
                    SizeText(refused->ceiling), ceiling_from_.empty() ? std::string() : " (" + ceiling_from_ + ")"),
        ErrNotEnoughMemory);
  }
  return share_->RefusalError(refused->too_large);
}

void Account::RefuseAt(std::int64_t held, const AccountRefusal& refusal) {
  bool first = false;
  if (!refusing_.compare_exchange_strong(first, true, std::memory_order_acq_rel)) return;
  refusal_ = refusal;
  refused_beyond_.store(held + kWayOut, std::memory_order_relaxed);
  refused_.store(true, std::memory_order_release);
}

bool Account::Grow(std::int64_t held, std::int64_t told, bool may_fail) {
  ThreadCount& thread = thread_count;
  // Where a failure could not be taken: while an exception unwinds the stack (a destructor), in a
  // callback from a C library, unless the block is one the caller can do without.
  const bool unwinding = std::uncaught_exceptions() != 0;
  const bool tentative = may_fail && !unwinding && thread.tentative != 0;
  const bool can_fail = may_fail && !unwinding && (thread.unrefusable == 0 || tentative);
  if (refused_.load(std::memory_order_acquire)) {
    return !can_fail || held <= refused_beyond_.load(std::memory_order_relaxed);
  }
  const auto needed = static_cast<std::uint64_t>(held);
  // The allocation that goes past the room fails where it can; its bytes are then not held, and
  // the way out is counted from what is.
  const std::int64_t kept = can_fail ? held - told : held;
  // A block the caller can do without fails alone.
  if (tentative) {
    return share_ ? static_cast<bool>(share_->CoverTentatively(needed))
                  : needed <= ceiling_.load(std::memory_order_acquire);
  }
  return HasRoom(needed, kept) || !can_fail;
}

bool Account::Admits(std::uint64_t bytes) {
  const std::int64_t held = std::max<std::int64_t>(Held(), 0);
  return HasRoom(static_cast<std::uint64_t>(held) + bytes, held);
}

bool Account::HasRoom(std::uint64_t needed, std::int64_t kept) {
  if (share_) {
    if (share_->Cover(needed, needed + Ahead(needed))) return true;
    const std::optional<Refusal> refusal = share_->Refused();
    RefuseAt(kept, {needed, share_->Ceiling(), refusal && refusal->TooLarge});
    return false;
  }
  const std::uint64_t ceiling = ceiling_.load(std::memory_order_acquire);
  if (needed <= ceiling) return true;
  RefuseAt(kept, {needed, ceiling, true});
  return false;
}

bool TellAccount(Account& account, std::int64_t bytes, bool may_fail, bool may_grow) {
  const std::int64_t held = account.held_->fetch_add(bytes, std::memory_order_relaxed) + bytes;
  if (bytes <= 0) {
    // What a refused account frees buys it nothing more than its way out.
    if (account.refused_.load(std::memory_order_acquire)) {
      std::int64_t beyond = account.refused_beyond_.load(std::memory_order_relaxed);
      while (held + kWayOut < beyond &&
             !account.refused_beyond_.compare_exchange_weak(beyond, held + kWayOut, std::memory_order_relaxed)) {
      }
    }
    return true;
  }
  if (held <= 0) return true;
  for (std::uint64_t peak = account.peak_.load(std::memory_order_relaxed);
       static_cast<std::uint64_t>(held) > peak &&
       !account.peak_.compare_exchange_weak(peak, static_cast<std::uint64_t>(held), std::memory_order_relaxed);) {
  }
  if (!may_grow) return true;
  // Within what the account may hold without asking.
  if (!account.refused_.load(std::memory_order_acquire)) {
    const std::uint64_t room =
        account.share_ ? account.share_->HeldNow() : account.ceiling_.load(std::memory_order_relaxed);
    if (static_cast<std::uint64_t>(held) <= room) return true;
  } else if (held <= account.refused_beyond_.load(std::memory_order_relaxed)) {
    return true;
  }
  const Bookkeeping bookkeeping;
  const bool allowed = account.Grow(held, bytes, may_fail);
  // A failed allocation's bytes come off again.
  if (!allowed) account.held_->fetch_sub(bytes, std::memory_order_relaxed);
  return allowed;
}

bool TellPending(ThreadCount& thread, bool may_fail, bool may_grow) {
  // The accounts' own bookkeeping is told when it is over.
  if (thread.bookkeeping != 0) return true;
  const std::int64_t bytes = thread.pending;
  thread.pending = 0;
  Account& account = thread.account != nullptr ? *thread.account : ProcessAccount();
  return TellAccount(account, bytes, may_fail, may_grow);
}

void TakeOff(Account& account, std::int64_t bytes) noexcept {
  account.held_->fetch_sub(bytes, std::memory_order_relaxed);
}

std::atomic<std::uint32_t>& OwnerNumber(Account& account) noexcept { return account.owner_; }

AccountScope::AccountScope(std::shared_ptr<Account> account)
    : account_(std::move(account)), outer_account_(thread_count.account), outer_scope_(thread_count.scope) {
  ThreadCount& thread = thread_count;
  // What was counted so far belongs to the account before; its share is asked for room at its next
  // count.
  (void)TellPending(thread, false, false);
  thread.account = account_.get();
  thread.scope = this;
}

AccountScope::~AccountScope() {
  ThreadCount& thread = thread_count;
  (void)TellPending(thread, false, false);
  thread.account = outer_account_;
  thread.scope = outer_scope_;
}

std::shared_ptr<Account> CarriedAccount() {
  const AccountScope* scope = thread_count.scope;
  return scope != nullptr ? scope->account() : nullptr;
}

Err FailedAllocation() {
  if (std::optional<Err> refused = CurrentAccount().RefusalError()) return *refused;
  return Err::New("out of memory");
}

Status Weigh(std::uint64_t bytes) {
  ThreadCount& thread = thread_count;
  // What the thread allocated and has not told yet is held too.
  (void)TellPending(thread, false, false);
  Account& account = CurrentAccount();
  bool admitted = false;
  if (!account.refused_.load(std::memory_order_acquire)) {
    const Bookkeeping bookkeeping;
    admitted = account.Admits(bytes);
  }
  if (admitted) return {};
  if (std::optional<Err> refused = account.RefusalError()) return Fail(*refused);
  return Fail(ErrNotEnoughMemory);
}

void CountMapping(std::size_t bytes) noexcept {
  (void)TellAccount(CurrentAccount(), static_cast<std::int64_t>(bytes), false);
}

void UncountMapping(std::size_t bytes) noexcept {
  (void)TellAccount(CurrentAccount(), -static_cast<std::int64_t>(bytes), false);
}

}  // namespace norvanta::memory
