#include <gtest/gtest.h>

#include <thread>

#include "platform/context/context.hpp"

using namespace norvanta;
using namespace std::chrono_literals;

namespace {

constexpr int kTextKey = 0;

TEST(Context, ValuesAreScopedByNameAndKind) {
  Context root;
  Context a = root.WithValue({nullptr, "k"}, std::string("plain"));
  Context b = a.WithValue({&kTextKey, "k"}, std::string("typed"));
  EXPECT_EQ(root.Value({nullptr, "k"}), nullptr);
  EXPECT_EQ(*b.ValueAs<std::string>({nullptr, "k"}), "plain");
  EXPECT_EQ(*b.ValueAs<std::string>({&kTextKey, "k"}), "typed");
  EXPECT_EQ(a.Value({&kTextKey, "k"}), nullptr);
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = Context().WithCancel();
  auto [child, cancelChild] = parent.WithCancel();
  Context grandchild = child.WithValue({nullptr, "x"}, 1);
  cancelChild();
  EXPECT_TRUE(errors::Is(grandchild.Error(), context::Canceled));
  EXPECT_FALSE(parent.Done());
  auto [other, cancelOther] = parent.WithCancel();
  cancelParent();
  EXPECT_TRUE(other.Done());
  (void)cancelOther;
}

TEST(Context, DeadlineEndsSleepAndReportsItself) {
  auto [ctx, cancel] = Context().WithTimeout(30ms);
  EXPECT_FALSE(ctx.SleepFor(5s));
  EXPECT_TRUE(errors::Is(ctx.Error(), context::DeadlineExceeded));
  (void)cancel;
}

TEST(Context, CancelWakesSleeperOnAnotherThread) {
  auto [ctx, cancel] = Context().WithCancel();
  std::jthread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_FALSE(ctx.SleepFor(10s));
}

}  // namespace
