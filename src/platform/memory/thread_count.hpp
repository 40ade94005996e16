#pragma once
// What each thread keeps of its allocations' count (memory's own, for the allocation hooks, the
// accounts and the budget): the account it counts to and the bytes not told to it yet. Plain
// values, set up before any code runs: the allocation hooks read them on every allocation, also
// before `main` and while a thread ends.
#include <cstdint>

namespace norvanta::memory {

class Account;
class AccountScope;

struct ThreadCount {
  Account* account = nullptr;           // null: the process's own account
  const AccountScope* scope = nullptr;  // the innermost scope that set `account`
  // Bytes allocated (less those freed) on this thread and not told to the account yet: the count
  // is told in batches, so that most allocations touch nothing shared.
  std::int64_t pending = 0;
  // Above 0 while the thread does the accounts' own bookkeeping (or holds the budget's lock):
  // its allocations are counted, and told later.
  std::uint32_t bookkeeping = 0;
  // Above 0 where no allocation may be refused (a callback from a C library, NoRefusalHere).
  std::uint32_t unrefusable = 0;
  // Above 0 while the thread asks for a block it can do without (TentativeAllocation): one past
  // the account's share fails alone, and the account goes on.
  std::uint32_t tentative = 0;
};

extern thread_local constinit ThreadCount thread_count;

// While it lives, the thread's allocations are counted and told later (see `bookkeeping`).
class Bookkeeping {
 public:
  Bookkeeping() noexcept { ++thread_count.bookkeeping; }
  ~Bookkeeping() { --thread_count.bookkeeping; }
  Bookkeeping(const Bookkeeping&) = delete;
  Bookkeeping& operator=(const Bookkeeping&) = delete;
};

}  // namespace norvanta::memory
