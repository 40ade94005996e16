#include "platform/memory/owned_blocks.hpp"

#include <pthread.h>

#include <mutex>
#include <new>

#include "platform/memory/account.hpp"

namespace norvanta::memory {

namespace {

// Room for 16,384 blocks of 256 KiB or more, 4 GiB at the least; filled to three quarters at most,
// so that a look-up ends soon.
constexpr std::size_t kEntries = std::size_t{1} << 14;
constexpr std::size_t kMostEntries = kEntries / 4 * 3;
constexpr std::uint32_t kOwners = 4096;
constexpr std::uint32_t kProcessOwner = 1;

struct Entry {
  std::uintptr_t block = 0;  // 0: free
  std::uint32_t owner = 0;
  std::uint32_t generation = 0;
};

struct Owner {
  Account* account = nullptr;
  std::uint32_t generation = 0;  // counts the owner's uses and ends
};

struct Table {
  std::mutex mu;
  std::size_t used = 0;
  std::uint32_t next_owner = kProcessOwner + 1;
  Entry entries[kEntries];
  Owner owners[kOwners];
};

// Zero until used: its pages are only taken as blocks are recorded.
constinit Table table;

std::size_t Home(std::uintptr_t block) {
  return static_cast<std::size_t>(((block >> 4) * 0x9E3779B97F4A7C15ULL) >> (64 - 14));
}

// A fork copies the table as it stands: the lock is held across it, so that the child's copy is
// never caught half-changed, and the child's lock is made anew.
struct ForkGuard {
  ForkGuard() {
    (void)pthread_atfork([] { table.mu.lock(); }, [] { table.mu.unlock(); }, [] { new (&table.mu) std::mutex(); });
  }
};
const ForkGuard fork_guard;

}  // namespace

namespace {

// With the table's lock held: the account's number, given now when it has none; 0 when every
// number is taken.
std::uint32_t OwnerLocked(Account& account) {
  std::atomic<std::uint32_t>& number = OwnerNumber(account);
  if (const std::uint32_t n = number.load(std::memory_order_acquire); n != 0) return n;
  for (std::uint32_t tried = 0; tried < kOwners; ++tried) {
    const std::uint32_t n = table.next_owner;
    table.next_owner = n + 1 < kOwners ? n + 1 : kProcessOwner + 1;
    Owner& owner = table.owners[n];
    if (owner.account == nullptr) {
      owner.account = &account;
      ++owner.generation;
      number.store(n, std::memory_order_release);
      return n;
    }
  }
  return 0;
}

}  // namespace

void UnregisterOwner(std::uint32_t n) noexcept {
  if (n <= kProcessOwner || n >= kOwners) return;
  std::lock_guard lock(table.mu);
  table.owners[n].account = nullptr;
  ++table.owners[n].generation;
}

bool RecordOwnedBlock(const void* block, Account& account) noexcept {
  const auto key = reinterpret_cast<std::uintptr_t>(block);
  std::lock_guard lock(table.mu);
  const std::uint32_t owner = OwnerLocked(account);
  if (owner == 0 || table.used >= kMostEntries) return false;
  std::size_t i = Home(key);
  while (table.entries[i].block != 0 && table.entries[i].block != key) i = (i + 1) % kEntries;
  if (table.entries[i].block == 0) ++table.used;
  table.entries[i] = {key, owner, table.owners[owner].generation};
  return true;
}

bool ReturnOwnedBlock(const void* block, std::int64_t bytes) noexcept {
  const auto key = reinterpret_cast<std::uintptr_t>(block);
  std::lock_guard lock(table.mu);
  std::size_t i = Home(key);
  while (table.entries[i].block != key) {
    if (table.entries[i].block == 0) return false;
    i = (i + 1) % kEntries;
  }
  const Entry found = table.entries[i];
  // Taken out of its run: the entries after it that would no longer be found move up.
  std::size_t hole = i;
  for (std::size_t j = (i + 1) % kEntries; table.entries[j].block != 0; j = (j + 1) % kEntries) {
    const std::size_t home = Home(table.entries[j].block);
    // j may fill the hole when its home is not in the run between the hole and j.
    const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
    if (!between) {
      table.entries[hole] = table.entries[j];
      hole = j;
    }
  }
  table.entries[hole] = {};
  --table.used;
  Account* account = nullptr;
  if (found.owner == kProcessOwner) {
    account = &ProcessAccount();
  } else if (table.owners[found.owner].generation == found.generation) {
    account = table.owners[found.owner].account;
  }
  if (account != nullptr) TakeOff(*account, bytes);
  return true;
}

}  // namespace norvanta::memory
