#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/context/context.hpp"
#include "platform/slice/par_try_map.hpp"
#include "platform/slice/try_map.hpp"

using namespace norvanta;
using namespace std::chrono_literals;

namespace {

TEST(SliceTryMap, AllResultsInOrder) {
  std::vector<int> items{1, 2, 3};
  auto r = slice::TryMap(items, [](const int& i) -> Result<std::string> { return std::to_string(i * 10); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"10", "20", "30"}));
  auto idx = slice::TryMapIdx(items, [](const int& i, size_t pos) -> Result<size_t> { return pos * 100 + i; });
  ASSERT_TRUE(idx);
  EXPECT_EQ(*idx, (std::vector<size_t>{1, 102, 203}));
}

TEST(SliceTryMap, StopsAtFirstFailure) {
  std::vector<int> items{1, 2, 3};
  int calls = 0;
  Err second = Err::New("second failed");
  auto r = slice::TryMap(items, [&](const int& i) -> Result<int> {
    ++calls;
    if (i == 2) return Fail(second);
    return i;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), second));
  EXPECT_EQ(calls, 2);
}

TEST(SliceTryMap, EmptyListsNeverCallTheFunction) {
  std::vector<int> none;
  int calls = 0;
  auto f = [&](const int& i) -> Result<int> {
    ++calls;
    return i;
  };
  auto fi = [&](const int& i, size_t) -> Result<int> {
    ++calls;
    return i;
  };
  auto pf = [&](const Context&, const int& i) -> Result<int> {
    ++calls;
    return i;
  };
  auto pfi = [&](const Context&, const int& i, size_t) -> Result<int> {
    ++calls;
    return i;
  };
  EXPECT_TRUE(slice::TryMap(none, f)->empty());
  EXPECT_TRUE(slice::TryMapIdx(none, fi)->empty());
  EXPECT_TRUE(slice::ParTryMap(Context(), none, pf)->empty());
  EXPECT_TRUE(slice::ParTryMapIdx(Context(), none, pfi)->empty());
  EXPECT_EQ(calls, 0);
}

TEST(SliceParTryMap, SecondFailsOthersObserveCancellation) {
  std::vector<int> items{1, 2, 3};
  std::atomic<int> calls{0};
  std::atomic<int> saw_cancel{0};
  Err boom = Err::New("item 2 failed");
  auto r = slice::ParTryMap(Context(), items, [&](const Context& ctx, const int& i) -> Result<int> {
    ++calls;
    if (i == 2) {
      std::this_thread::sleep_for(20ms);
      return Fail(boom);
    }
    // Long work that stops when the group context is cancelled.
    bool finished = ctx.SleepFor(10s);
    if (!finished && errors::Is(ctx.Error(), context::Canceled)) ++saw_cancel;
    return i;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), boom));
  EXPECT_EQ(calls.load(), 3);
  // Returned only after every task ended: both others have recorded what they saw.
  EXPECT_EQ(saw_cancel.load(), 2);
}

TEST(SliceParTryMap, FirstFailureInTimeWins) {
  std::vector<int> items{1, 2, 3, 4};
  Err late = Err::New("late");
  Err early = Err::New("early");
  auto r = slice::ParTryMapIdx(Context(), items, [&](const Context& ctx, const int& i, size_t) -> Result<int> {
    if (i == 1) {
      ctx.SleepFor(200ms);  // cut short by the early failure
      return Fail(late);
    }
    if (i == 3) {
      std::this_thread::sleep_for(10ms);
      return Fail(early);
    }
    return i;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), early));
}

TEST(SliceParTryMap, ResultsStayInItemOrder) {
  std::vector<int> items{5, 4, 3, 2, 1, 0};
  auto r = slice::ParTryMapIdx(Context(), items, [](const Context&, const int& i, size_t pos) -> Result<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 5));  // the last items finish first
    return std::to_string(pos) + ":" + std::to_string(i);
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::vector<std::string>{"0:5", "1:4", "2:3", "3:2", "4:1", "5:0"}));
}

TEST(SliceParTryMap, SlotsOfFailedItemsAreEmpty) {
  std::vector<int> items{1, 2, 3};
  auto out = slice::ParTryMapIdxSlots(Context(), items, [](const Context&, const int& i, size_t) -> Result<int> {
    if (i == 2) return Fail("no");
    return i;
  });
  ASSERT_TRUE(out.err);
  EXPECT_FALSE(out.slots[1].has_value());
  EXPECT_EQ(out.slots[0], 1);
  EXPECT_EQ(out.slots[2], 3);
}

TEST(SliceParTryMap, ParentCancellationReachesTasks) {
  auto [parent, cancel] = Context().WithCancel();
  cancel();
  std::vector<int> items{1};
  auto r = slice::ParTryMap(parent, items, [](const Context& ctx, const int&) -> Result<int> {
    if (ctx.Done()) return Fail(ctx.Error());
    return 1;
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::Canceled));
}

}  // namespace
