/*
 * Exercises the context that carries values, cancellation and deadlines through calls. Contexts
 * are derived from one another: a derived one sees the values and the end of those above it, while
 * nothing it adds or cancels travels upwards. Sleeping on a context returns false when the context
 * ends first, and Error then tells a cancellation from a passed deadline. DeadlineAfter, which
 * turns a timeout into a point in time, is tested with a fixed clock reading so that its limits
 * can be checked to the nanosecond.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/context/context.hpp"

using namespace norvanta;
using namespace std::chrono_literals;

namespace {

// Only the address matters: it sets this kind of key apart from others with the same name. The
// value 0 is not read.
constexpr int kTextKey = 0;

TEST(Context, ValuesAreScopedByNameAndKind) {
  Context root;
  Context a = root.WithValue({nullptr, "k"}, std::string("plain"));
  Context b = a.WithValue({&kTextKey, "k"}, std::string("typed"));
  // A derived context leaves the one it came from unchanged: the root lacks "k" altogether, and a
  // lacks the typed key that b has.
  EXPECT_EQ(root.Value({nullptr, "k"}), nullptr);
  EXPECT_EQ(*b.ValueAs<std::string>({nullptr, "k"}), "plain");
  EXPECT_EQ(*b.ValueAs<std::string>({&kTextKey, "k"}), "typed");
  EXPECT_EQ(a.Value({&kTextKey, "k"}), nullptr);
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = Context().WithCancel();
  auto [child, cancelChild] = parent.WithCancel();
  // Adding a value creates no cancel function of its own, so this context can only end through the
  // child above it.
  Context grandchild = child.WithValue({nullptr, "x"}, 1);
  cancelChild();
  EXPECT_TRUE(errors::Is(grandchild.Error(), context::Canceled));
  EXPECT_FALSE(parent.Done());
  // The sibling is derived while the parent is still live, so its end can only come from the
  // parent's cancellation on the next line.
  auto [other, cancelOther] = parent.WithCancel();
  cancelParent();
  EXPECT_TRUE(other.Done());
  (void)cancelOther;
}

TEST(Context, DeadlineEndsSleepAndReportsItself) {
  auto [ctx, cancel] = Context().WithTimeout(30ms);
  // The wait asks for 5 s but the context ends after 30 ms, so it must be cut short and return
  // false.
  EXPECT_FALSE(ctx.SleepFor(5s));
  EXPECT_TRUE(errors::Is(ctx.Error(), context::DeadlineExceeded));
  (void)cancel;
}

TEST(Context, CancelWakesSleeperOnAnotherThread) {
  auto [ctx, cancel] = Context().WithCancel();
  // The lambda gets its own copy of the cancel function. The thread object is declared after the
  // context and joins when destroyed, so it has finished before the context goes away.
  std::jthread t([cancel = cancel] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_FALSE(ctx.SleepFor(10s));
}

// Deadlines saturate: a timeout past what the clock can hold from now sets none (and never wraps
// into the past), and any positive timeout ends after now, however small.
TEST(Context, DeadlinesAfterATimeoutNeverOverflow) {
  using std::chrono::hours;
  // A fixed reading of three hours makes the remaining room exact, whatever the uptime of the
  // machine.
  const Clock::time_point now = Clock::time_point(3h);
  const Clock::duration room = Clock::time_point::max() - now;
  EXPECT_EQ(context::DeadlineAfter(now, 1ns), now + 1ns);
  EXPECT_EQ(context::DeadlineAfter(now, 1500ms), now + 1500ms);
  // A picosecond is less than one tick of the clock. It is rounded up to 1 ns, since rounding down
  // would give a deadline equal to now.
  EXPECT_EQ(context::DeadlineAfter(now, std::chrono::duration<long long, std::pico>(1)), now + 1ns);
  EXPECT_EQ(context::DeadlineAfter(now, 0s), now);
  EXPECT_EQ(context::DeadlineAfter(now, -5s), now);
  // A timeout that uses up the room exactly still yields a deadline, and one nanosecond more
  // yields none.
  EXPECT_EQ(context::DeadlineAfter(now, room), Clock::time_point::max());
  EXPECT_EQ(context::DeadlineAfter(now, room + 1ns), std::nullopt);
  // This count fits into 64-bit nanoseconds, which reach about 2562047 hours and 47 minutes, but
  // adding the three hours of now would overflow. The maximum counts below already overflow when
  // converted to nanoseconds.
  EXPECT_EQ(context::DeadlineAfter(now, hours(2562047) + 40min), std::nullopt);
  EXPECT_EQ(context::DeadlineAfter(now, std::chrono::seconds::max()), std::nullopt);
  EXPECT_EQ(context::DeadlineAfter(now, hours::max()), std::nullopt);
  // Counts narrower than the clock's.
  EXPECT_EQ(context::DeadlineAfter(now, std::chrono::years(1000)), std::nullopt);
  // The count is a 32-bit int holding 2,000,000,000 ms, or 2,000,000 s. Converting it to
  // nanoseconds must happen in a wider type.
  EXPECT_EQ(context::DeadlineAfter(now, std::chrono::duration<int, std::milli>(2000000000)), now + 2000000s);

  // The longest timeout there is: no clock reading past the epoch can take it, however
  // recently the machine started.
  auto [unbounded, cancel] = Context().WithTimeout(Clock::duration::max());
  EXPECT_EQ(unbounded.Deadline(), std::nullopt);
  // Having no deadline does not make the context endless: the cancel below still ends it, and the
  // sleep of maximum length returns false.
  EXPECT_FALSE(unbounded.Done());
  cancel();
  EXPECT_FALSE(unbounded.SleepFor(hours::max()));
  EXPECT_TRUE(errors::Is(unbounded.Error(), context::Canceled));

  auto [tiny, tiny_cancel] = Context().WithTimeout(1ns);
  EXPECT_FALSE(tiny.SleepFor(hours::max()));
  EXPECT_TRUE(errors::Is(tiny.Error(), context::DeadlineExceeded));
  (void)tiny_cancel;
}

}  // namespace
