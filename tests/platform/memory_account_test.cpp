// The memory accounts' own rules, through the program's allocation hooks: what a thread allocates
// counts to its account and draws on the request's share of the document room; a block goes back
// to the account it was counted to wherever it is freed; work handed to another thread carries
// its account; past its share the request is refused, its own code gets std::bad_alloc, and what
// cannot take a failure (the C allocator, a callback from a C library, a destructor while an
// exception unwinds) is never refused.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory/account.hpp"
#include "platform/memory/byte_budget.hpp"
#include "platform/result/result.hpp"
#include "platform/slice/par_try_map.hpp"

namespace norvanta::memory_test {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// A block the optimiser cannot leave out: it is written through a volatile pointer.
std::unique_ptr<char[]> Block(std::int64_t bytes) {
  std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(bytes)]);
  static_cast<volatile char*>(block.get())[0] = 1;
  return block;
}

// A request's share of a budget, and its account.
struct Request {
  Request(const std::shared_ptr<memory::ByteBudget>& budget, std::int64_t limit)
      : share(std::make_shared<memory::ByteAllowance>(budget, static_cast<std::uint64_t>(limit))),
        account(std::make_shared<memory::Account>(share)) {}
  std::shared_ptr<memory::ByteAllowance> share;
  std::shared_ptr<memory::Account> account;
};

class MemoryAccount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!memory::HooksInstalled()) GTEST_SKIP() << "this build has no allocation hooks";
  }
};

TEST_F(MemoryAccount, CountsWhatItsThreadAllocatesAndTakesBackWhatItFrees) {
  auto budget = std::make_shared<memory::ByteBudget>(256 * kMiB);
  Request request(budget, 256 * kMiB);
  {
    const memory::AccountScope scope(request.account);
    auto document = Block(8 * kMiB);
    EXPECT_GE(request.account->Held(), 8 * kMiB);
    EXPECT_GE(request.share->Held(), static_cast<std::uint64_t>(request.account->Held()))
        << "the share does not cover what the account holds";
    // Small blocks are told in batches: by the scope's end at the latest.
    std::vector<std::unique_ptr<std::string>> records;
    for (int i = 0; i < 50000; ++i) records.push_back(std::make_unique<std::string>(200, 'r'));
    EXPECT_GE(request.account->Held(), 8 * kMiB + 50000 * 200 - (1 << 18));
  }
  EXPECT_LT(std::abs(request.account->Held()), 1 << 18) << "freed blocks did not go back to the account";

  // Outside any scope a block is the process's own.
  const std::int64_t process_before = memory::ProcessAccount().Held();
  auto outside = Block(8 * kMiB);
  EXPECT_GE(memory::ProcessAccount().Held() - process_before, 8 * kMiB);
  EXPECT_LT(std::abs(request.account->Held()), 1 << 18);
}

// A library's allocations count as the program's own do: libxml2 allocates through the C allocator.
TEST_F(MemoryAccount, WhatALibraryAllocatesCountsToo) {
  if (!memory::CAllocatorCounted()) GTEST_SKIP() << "this build leaves the C allocator to its sanitizer's runtime";
  auto budget = std::make_shared<memory::ByteBudget>(256 * kMiB);
  Request request(budget, 256 * kMiB);
  std::string xml = "<r>";
  for (int i = 0; i < 100000; ++i) xml += "<a/>";
  xml += "</r>";
  const memory::AccountScope scope(request.account);
  const std::int64_t before = request.account->Held();
  xmlDoc* document = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "bomb.xml", nullptr, XML_PARSE_NONET);
  ASSERT_NE(document, nullptr);
  // An element's node takes more than 100 bytes.
  EXPECT_GE(request.account->Held() - before, 100000 * 100 - (1 << 18));
  xmlFreeDoc(document);
  // Back to within what a thread may not have told yet.
  EXPECT_LT(request.account->Held() - before, 1 << 20);
}

// Each of the C allocator's ways to allocate counts its blocks, small and large, to the account,
// and what free gives back comes off it again, to the byte: a block counted at one size and taken
// back at another, or not counted at all, would leave the account off by the sum.
TEST_F(MemoryAccount, EveryWayOfTheCAllocatorCountsAndIsGivenBack) {
  if (!memory::CAllocatorCounted()) GTEST_SKIP() << "this build does not count the C allocator";
  const struct {
    const char* name;
    void* (*allocate)(std::size_t bytes);
  } ways[] = {
      {"malloc", [](std::size_t bytes) { return std::malloc(bytes); }},
      {"calloc", [](std::size_t bytes) { return std::calloc(bytes / 16, 16); }},
      {"realloc", [](std::size_t bytes) { return std::realloc(std::malloc(16), bytes); }},
      {"aligned_alloc", [](std::size_t bytes) { return std::aligned_alloc(64, bytes); }},
      {"posix_memalign",
       [](std::size_t bytes) {
         void* block = nullptr;
         return posix_memalign(&block, 64, bytes) == 0 ? block : nullptr;
       }},
      {"memalign", [](std::size_t bytes) { return memalign(4096, bytes); }},
      {"valloc", [](std::size_t bytes) { return valloc(bytes); }},
      {"strndup",
       [](std::size_t bytes) -> void* {
         const std::string text(bytes - 1, 't');
         return strndup(text.c_str(), text.size());
       }},
  };
  auto budget = std::make_shared<memory::ByteBudget>(256 * kMiB);
  for (const auto& way : ways) {
    for (const std::size_t size : {std::size_t{16} << 10, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(way.name) + " of " + std::to_string(size) + " bytes");
      Request request(budget, 256 * kMiB);
      const memory::AccountScope scope(request.account);
      const std::int64_t before = request.account->Held();
      std::vector<void*> blocks;
      for (std::size_t held = 0; held < std::size_t{16} << 20; held += size) blocks.push_back(way.allocate(size));
      EXPECT_GE(request.account->Held() - before, 16 * kMiB - (1 << 18));
      for (void* block : blocks) std::free(block);
      // What a thread has not told yet is within its batch; it is told at the scope's end.
      EXPECT_LT(std::abs(request.account->Held() - before), 1 << 18);
    }
  }
}

// A library that allocates past the share with the C allocator, which never fails, refuses the
// request: the server is told at once, and the request's own code is stopped where it next
// allocates (a block that its thread's batch does not take in).
TEST_F(MemoryAccount, TheCAllocatorPastTheShareRefusesTheRequestAtItsNextOwnAllocation) {
  if (!memory::CAllocatorCounted()) GTEST_SKIP() << "this build does not count the C allocator";
  auto budget = std::make_shared<memory::ByteBudget>(64 * kMiB);
  Request request(budget, 64 * kMiB);
  std::promise<memory::Refusal> told;
  request.share->OnRefused([&told](const memory::Refusal& refusal) { told.set_value(refusal); });
  std::vector<void*> by_library;
  {
    const memory::AccountScope scope(request.account);
    for (int i = 0; i < 20; ++i) {
      by_library.push_back(std::malloc(4 * kMiB));
      static_cast<volatile char*>(by_library.back())[0] = 1;
    }
    EXPECT_TRUE(request.account->Refused());
    EXPECT_TRUE(told.get_future().get().TooLarge) << "the request was not told";
    EXPECT_THROW(Block(1 * kMiB), std::bad_alloc);
    for (void* block : by_library) std::free(block);
  }
  EXPECT_LT(request.account->Held(), 1 * kMiB);
}

// A large block goes back to the account it was counted to, on whichever thread and under
// whichever account it is freed, and to none once that account has ended.
TEST_F(MemoryAccount, ABlockGoesBackToItsOwnAccountWhereverItIsFreed) {
  auto budget = std::make_shared<memory::ByteBudget>(256 * kMiB);
  Request first(budget, 256 * kMiB);
  Request second(budget, 256 * kMiB);
  std::unique_ptr<char[]> document;
  {
    const memory::AccountScope scope(first.account);
    document = Block(4 * kMiB);
  }
  const std::int64_t first_held = first.account->Held();
  const std::int64_t second_held = second.account->Held();
  std::thread([&] {
    const memory::AccountScope scope(second.account);
    document.reset();
  }).join();
  EXPECT_LE(first.account->Held(), first_held - 4 * kMiB);
  EXPECT_EQ(second.account->Held(), second_held) << "a block was taken off an account it was never counted to";

  {
    const memory::AccountScope scope(first.account);
    document = Block(4 * kMiB);
  }
  first = Request(budget, 256 * kMiB);  // the account that counted the block ends
  const memory::AccountScope scope(second.account);
  const std::int64_t before = second.account->Held();
  document.reset();
  EXPECT_EQ(second.account->Held(), before);
}

TEST_F(MemoryAccount, WorkHandedToAnotherThreadCarriesItsAccount) {
  auto budget = std::make_shared<memory::ByteBudget>(256 * kMiB);
  Request request(budget, 256 * kMiB);
  std::unique_ptr<char[]> carried, uncarried;
  Result<std::vector<std::shared_ptr<char[]>>> mapped = Fail("not run");
  {
    const memory::AccountScope scope(request.account);
    std::thread(memory::Carried([&] { carried = Block(4 * kMiB); })).join();
    EXPECT_GE(request.account->Held(), 4 * kMiB);
    // The program's parallel tasks carry it too.
    mapped =
        slice::ParTryMap(Context(), std::vector<int>{1, 2}, [](const Context&, int) -> Result<std::shared_ptr<char[]>> {
          return std::shared_ptr<char[]>(Block(4 * kMiB));
        });
    ASSERT_TRUE(mapped);
    EXPECT_GE(request.account->Held(), 12 * kMiB);
    // A thread started as it is counts to the process.
    std::thread([&] { uncarried = Block(4 * kMiB); }).join();
    EXPECT_LT(request.account->Held(), 13 * kMiB);
  }
}

TEST_F(MemoryAccount, PastItsShareTheRequestIsRefusedAndItsOwnCodeGetsBadAlloc) {
  // Another request's reservation waits a moment for the refused one to let go, then is refused.
  auto budget = std::make_shared<memory::ByteBudget>(64 * kMiB, memory::ReservationPace{}, 100ms);
  Request request(budget, 1024 * kMiB);
  std::promise<memory::Refusal> told;
  request.share->OnRefused([&told](const memory::Refusal& refusal) { told.set_value(refusal); });
  const memory::AccountScope scope(request.account);
  std::vector<std::unique_ptr<char[]>> held;
  for (int i = 0; i < 15; ++i) held.push_back(Block(4 * kMiB));
  EXPECT_FALSE(request.account->Refused());

  // The allocation that goes past the whole budget fails, and the request is refused as one that
  // could never fit; let through, its pages would be touched past the budget.
  EXPECT_THROW(Block(8 * kMiB), std::bad_alloc);
  const std::optional<memory::AccountRefusal> refused = request.account->Refused();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->too_large);
  EXPECT_EQ(refused->ceiling, static_cast<std::uint64_t>(64 * kMiB));
  EXPECT_TRUE(told.get_future().get().TooLarge) << "the request was not told";
  ASSERT_TRUE(request.account->RefusalError());
  EXPECT_TRUE(errors::Is(*request.account->RefusalError(), memory::ErrRequestDocumentsTooLarge));
  // Until it lets go, what it holds stays counted: the room has nothing to give anyone else.
  EXPECT_LE(budget->InUse(), static_cast<std::uint64_t>(64 * kMiB));
  memory::ByteAllowance other(budget, 64 * kMiB);
  EXPECT_FALSE(other.Reserve(4 * kMiB)) << "the refused request's share was counted free while it held it";

  // Its way out may still allocate; past that, its own code's allocations fail.
  EXPECT_NO_THROW(held.push_back(std::unique_ptr<char[]>(new char[64 * 1024])));
  EXPECT_THROW(Block(8 * kMiB), std::bad_alloc);
  EXPECT_EQ(new (std::nothrow) char[8 * kMiB], nullptr);
  // The C allocator never fails for an account, nor does a callback from a C library...
  void* by_c = std::malloc(8 * kMiB);
  EXPECT_NE(by_c, nullptr);
  std::free(by_c);
  {
    const memory::NoRefusalHere in_a_c_library;
    EXPECT_NO_THROW(Block(8 * kMiB));
  }
  // ... nor a destructor that allocates while an exception unwinds the stack.
  struct AllocatesOnItsWayOut {
    ~AllocatesOnItsWayOut() { (void)Block(8 * kMiB); }
  };
  EXPECT_THROW(
      {
        AllocatesOnItsWayOut unwound;
        throw std::runtime_error("failed");
      },
      std::runtime_error);

  // What it frees goes back to it.
  held.clear();
  EXPECT_LT(request.account->Held(), 1 * kMiB);
}

// A block in proportion to a document is weighed before it is taken: within the share nothing is
// counted for it; past the share the request is refused with its error before any of the block
// exists, its way out counted from what it holds, and an account refused before fails at once.
TEST_F(MemoryAccount, AWeighedBlockPastTheShareRefusesTheRequestBeforeItIsTaken) {
  auto budget = std::make_shared<memory::ByteBudget>(64 * kMiB);
  Request request(budget, 64 * kMiB);
  const memory::AccountScope scope(request.account);
  auto document = Block(16 * kMiB);
  EXPECT_TRUE(memory::Weigh(40 * kMiB));
  EXPECT_LT(request.account->Held(), 17 * kMiB) << "weighing counted the block";
  EXPECT_FALSE(request.account->Refused());

  Status weighed = memory::Weigh(64 * kMiB);
  ASSERT_FALSE(weighed);
  EXPECT_TRUE(errors::Is(weighed.error(), memory::ErrRequestDocumentsTooLarge)) << weighed.error().Text();
  const std::optional<memory::AccountRefusal> refused = request.account->Refused();
  ASSERT_TRUE(refused);
  EXPECT_GE(refused->needed, static_cast<std::uint64_t>(80 * kMiB));
  EXPECT_TRUE(refused->too_large);
  EXPECT_LT(request.account->Held(), 17 * kMiB);
  EXPECT_FALSE(memory::Weigh(1 * kMiB));
  // Its way out is counted from what it holds, not from the block it never took.
  EXPECT_NO_THROW(Block(2 * kMiB));
  EXPECT_THROW(Block(8 * kMiB), std::bad_alloc);
}

// A block the caller can do without (room asked for at once where growing also serves) fails
// alone past the share, and the request goes on.
TEST_F(MemoryAccount, ABlockTheCallerCanDoWithoutFailsAlone) {
  auto budget = std::make_shared<memory::ByteBudget>(64 * kMiB);
  Request request(budget, 64 * kMiB);
  const memory::AccountScope scope(request.account);
  {
    const memory::NoRefusalHere in_a_c_library;  // where the caller catches it all the same
    const memory::TentativeAllocation can_do_without;
    EXPECT_THROW(Block(128 * kMiB), std::bad_alloc);
  }
  EXPECT_FALSE(request.account->Refused());
  EXPECT_NO_THROW(Block(32 * kMiB));
  EXPECT_FALSE(request.account->Refused());
}

// An older request that grows into a full room refuses the youngest younger one (told on the
// budget's own thread, not on the allocating one) and waits until that one has let go of what it
// holds: the room bounds what is held, and the older request is never refused for the younger.
TEST_F(MemoryAccount, AnOlderRequestGrowingIntoAFullRoomWaitsForTheYoungerToLetGo) {
  auto budget = std::make_shared<memory::ByteBudget>(64 * kMiB, memory::ReservationPace{}, 10min);
  Request older(budget, 64 * kMiB);
  auto younger = std::make_unique<Request>(budget, 64 * kMiB);
  std::promise<std::thread::id> told_on;
  std::promise<memory::Refusal> told;
  younger->share->OnRefused([&](const memory::Refusal& refusal) {
    told_on.set_value(std::this_thread::get_id());
    told.set_value(refusal);
  });
  std::unique_ptr<char[]> older_document, younger_document;
  {
    const memory::AccountScope scope(older.account);
    older_document = Block(32 * kMiB);
  }
  {
    const memory::AccountScope scope(younger->account);
    younger_document = Block(24 * kMiB);
  }
  std::thread::id grower;
  auto growing = std::async(std::launch::async, [&] {
    grower = std::this_thread::get_id();
    const memory::AccountScope scope(older.account);
    return Block(16 * kMiB);
  });
  const memory::Refusal refusal = told.get_future().get();
  EXPECT_FALSE(refusal.TooLarge);
  EXPECT_TRUE(younger->account->Refused());
  EXPECT_EQ(growing.wait_for(100ms), std::future_status::timeout) << "the older request took memory still held";
  younger_document.reset();
  younger.reset();
  EXPECT_NE(growing.get(), nullptr);
  EXPECT_NE(told_on.get_future().get(), grower) << "the refused request was told on the allocating thread";
  EXPECT_FALSE(older.account->Refused());
  EXPECT_LE(budget->InUse(), static_cast<std::uint64_t>(64 * kMiB));
}

}  // namespace
}  // namespace norvanta::memory_test
