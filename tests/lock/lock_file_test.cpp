// Taking the write lock of an archived document and renewing it in the background.
#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <mutex>

#include "lock/client/renewal.hpp"
#include "lock/document_locker.hpp"
#include "lock/errors/error.hpp"
#include "lock_test_support.hpp"
#include "platform/errors/error.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::lock_test {
namespace {

using namespace std::chrono_literals;

// Whole seconds, the unit of the grants' issued_at and expires_at. The cast drops the fraction, so
// the value may lag the real time by up to a second.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The doubled braces are fmt's escape for literal ones, and the two single pairs take the times.
// Grant(1000, 1060) answers {"access_token":"lock-token","issued_at":1000,"expires_at":1060}. The
// token is fixed so that a test can search the log for it.
Answer Grant(std::int64_t issued_at, std::int64_t expires_at) {
  return Answer::Json(
      200, fmt::format(R"({{"access_token":"lock-token","issued_at":{},"expires_at":{}}})", issued_at, expires_at));
}

// Grants a lock of the given lifetime issued now, and notes when each request came.
class GrantLog {
 public:
  // The returned handler keeps a pointer to this log, so the log must outlive the last request
  // routed to it.
  fake::Handler Handler(std::int64_t lifetime) {
    return [this, lifetime](const fake::Request&) {
      {
        // The inner scope frees the mutex before the answer is built. The steady clock is used
        // because the tests measure gaps between requests, which a change of the system time must
        // not distort.
        std::lock_guard lock(mu_);
        times_.push_back(std::chrono::steady_clock::now());
      }
      std::int64_t now = UnixNow();
      return Grant(now, now + lifetime);
    };
  }
  // Returns a copy, so the caller can index it while renewals go on appending from another thread.
  std::vector<std::chrono::steady_clock::time_point> Times() const {
    std::lock_guard lock(mu_);
    return times_;
  }
  // Waits until n grants were answered; false after the timeout.
  bool WaitFor(size_t n, std::chrono::milliseconds timeout) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    // Polls every 5 ms through Times(), which holds the mutex just for the copy. A time is noted
    // before its answer is built, so the count can reach n slightly before the client holds the
    // nth grant.
    while (Times().size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

TEST_F(LockTest, LocksTheFileNamedByTheShortLinkAndRenewsUntilUnlock) {
  // The address the short link leads to. It travels escaped inside the file parameter of the
  // Location header, and its path /storage/doc-7 becomes the lock target
  // /lock/storage/doc-7/write.
  const std::string stored = fake.Url(Base::Api) + "/storage/doc-7";
  fake.On(Base::ShortLinks, "GET", "/s/abc",
          Answer{302, {{"Location", "https://landing.example/v?file=" + urls::QueryEscape(stored)}}, ""});
  GrantLog grants;
  // The first lock and its renewals arrive on this same route, so the log holds the times of both.
  fake.On(Base::Api, "POST", "/lock/storage/doc-7/write", grants.Handler(1));

  auto locker = lock::NewDocumentLocker(NewClient())->LockFile(ctx, ShortLink("/s/abc#key"));
  ASSERT_TRUE(locker) << locker.error().Text();
  // A result without an error may still hold a null locker, as for an unknown link, so both layers
  // are checked.
  ASSERT_TRUE(*locker);

  // A 1-second lifetime: a renewal about every 0.8 seconds.
  // Renewals are never early; how late a busy machine lets them be is not the test's business
  // (the log shows each was scheduled 0.8 seconds ahead).
  ASSERT_TRUE(grants.WaitFor(3, 60s));  // the lock and two renewals
  // May hold more than three times if another renewal came in meanwhile. The loop looks at the
  // first two gaps, and its 750ms bound leaves 50 ms of slack below the 800 ms delay.
  auto times = grants.Times();
  for (size_t i = 1; i < 3; ++i) EXPECT_GE(times[i] - times[i - 1], 750ms);
  (*locker)->Unlock(ctx);
  // Counted after Unlock has returned. The sleep that follows is longer than the 800 ms delay, so
  // a renewal still scheduled would fall due within it and raise the count.
  size_t at_unlock = LockRequests().size();
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(LockRequests().size(), at_unlock) << "renewed after Unlock";
  (*locker)->Unlock(ctx);  // a second Unlock changes nothing

  // The first text contains the second, so the counts are equal exactly when every INFO line goes
  // straight on with the trace context.
  EXPECT_EQ(lines.Count("[INFO] [context{trace_id="), lines.Count("[INFO] ["));
  // The start is logged once per job, with four fifths of the 1-second lifetime as its delay. The
  // two counts below are lower bounds because further renewals may run before Unlock.
  EXPECT_EQ(lines.Count(" renew job started, scheduled in 800ms]"), 1u) << lines.Text();
  EXPECT_GE(lines.Count(" renewing document lock]"), 2u);
  EXPECT_GE(lines.Count(" renew job scheduled in 800ms]"), 2u);
  EXPECT_EQ(lines.Count("[ERROR]"), 0u) << lines.Text();
  // The lock token and the link's key never reach a line.
  EXPECT_EQ(lines.Count("lock-token"), 0u);
  EXPECT_EQ(lines.Count("key"), 0u);
}

// One row: how the short link and the lock request are answered, and what must come of it. The
// fields locked and error together select one of three outcomes: a locker, an empty result without
// an error, or an error whose text starts with the given words.
struct OutcomeCase {
  const char* name;
  std::string url_path;  // on the short-link base
  Answer resolution;
  // A row that writes {} here gets an empty Answer, not this default. Such rows expect no lock
  // request, so the answer is not asked for.
  Answer lock = Grant(UnixNow(), UnixNow() + 60);
  bool locked = true;       // a locker comes back
  std::string error;        // else the error's text ("" for no locker and no error)
  std::string lock_target;  // the lock request's target, "" when none is sent
  std::string error_line;   // the error line written, "" for none
};

// A 404 with a JSON message yields no locker and no error, while a 404 with an empty body is a
// failure. When the link answers 401 or 200 without a Location, the identifier is the last segment
// of the link's own path: /s/abc locks /lock/storage/abc/write, and /s/ gives an empty segment.
TEST_F(LockTest, OutcomesOfResolutionAndLockRequest) {
  const std::vector<OutcomeCase> cases = {
      {"unknown link: 404 with a JSON body",
       "/s/abc",
       Answer::Json(404, R"({"message":"not found"})"),
       {},
       false,
       "",
       "",
       ""},
      {"404 with an empty body",
       "/s/abc",
       Answer::Status(404),
       {},
       false,
       "<> failed_to_lock_document: Failed to resolve DA URI caused by error response from the server status: 404, "
       "body: ",
       "",
       "failed to resolve DA URI"},
      {"503",
       "/s/abc",
       Answer::Json(503, R"({"message":"down"})"),
       {},
       false,
       "<> failed_to_lock_document: Failed to resolve DA URI caused by <",
       "",
       "failed to resolve DA URI"},
      {"401 without Location: the link itself", "/s/abc", Answer::Status(401), Grant(UnixNow(), UnixNow() + 60), true,
       "", "/lock/storage/abc/write", ""},
      {"path ending with a slash: empty identifier", "/s/", Answer::Json(200, "{}"), Grant(UnixNow(), UnixNow() + 60),
       true, "", "/lock/storage//write", ""},
      {"lock refused", "/s/abc", Answer::Status(401), Answer::Json(409, R"({"message":"locked"})"), false,
       "<> failed_to_lock_document: Failed to acquire file lock caused by <> conflict: locked status=409",
       "/lock/storage/abc/write", "failed to acquire file lock"},
      {"lock answered with a redirect to nowhere", "/s/abc", Answer::Status(401), Answer::Status(303), false,
       "<> failed_to_lock_document: Failed to acquire file lock caused by lock request answered with status 303",
       "/lock/storage/abc/write", "failed to acquire file lock"},
      {"dot-dot identifier",
       "/s/..",
       Answer::Json(200, "{}"),
       {},
       false,
       "<> failed_to_lock_document: Failed to acquire file lock caused by invalid lock path segment \"..\"",
       "",
       "failed to acquire file lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Routes and journal start afresh for each row, so the lock requests counted below belong to
    // this row alone. The captured log lines are not cleared, hence the count of errors taken
    // beforehand.
    fake.ClearRoutes();
    fake.ClearJournal();
    fake.On(Base::ShortLinks, "GET", "*", c.resolution);
    fake.On(Base::Api, "POST", "/lock/*", c.lock);
    size_t errors_before = lines.Count("[ERROR]");

    auto got = lock::client::LockFile(ctx, NewClient(), ShortLink(c.url_path));
    if (c.locked) {
      ASSERT_TRUE(got) << got.error().Text();
      ASSERT_TRUE(*got);
      (*got)->Unlock(ctx);
    } else if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_FALSE(*got);
    } else {
      ASSERT_FALSE(got);
      // Compares the start of the text, since some rows stop before the details of the cause, such
      // as the 503 row ending in "caused by <".
      EXPECT_EQ(got.error().Text().substr(0, c.error.size()), c.error);
      // The earlier module's own Error, not the current one.
      ASSERT_NE(got.error().Get<lock::errors::Error>(), nullptr);
      EXPECT_EQ(norvanta::errors::GetError(got.error()), std::nullopt);
    }
    auto lock_requests = LockRequests();
    if (c.lock_target.empty()) {
      EXPECT_TRUE(lock_requests.empty());
    } else {
      // Must stop the test on failure, as the next line reads the first element. A renewal cannot
      // disturb the count: a 60-second grant is renewed after 48 seconds.
      ASSERT_EQ(lock_requests.size(), 1u);
      EXPECT_EQ(lock_requests[0].target, c.lock_target);
    }
    size_t new_errors = lines.Count("[ERROR]") - errors_before;
    if (c.error_line.empty()) {
      EXPECT_EQ(new_errors, 0u) << lines.Text();
    } else {
      EXPECT_EQ(new_errors, 1u) << lines.Text();
      // A lower bound, because lines of earlier rows with the same text are still in the capture.
      // The exact count comes from the difference above.
      EXPECT_GE(lines.Count(" " + c.error_line + " "), 1u) << lines.Text();
    }
  }
}

// An empty link cannot be requested, so the failure belongs to the resolution step and no lock
// request may follow. Searching backwards from position 0 with rfind makes the check a prefix
// test.
TEST_F(LockTest, UnsendableLinkFailsResolution) {
  auto got = lock::client::LockFile(ctx, NewClient(), "");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text().rfind("<> failed_to_lock_document: Failed to resolve DA URI caused by ", 0), 0u)
      << got.error().Text();
  EXPECT_TRUE(LockRequests().empty());
}

// The skew is the local clock minus issued_at: 1000 - 1007 = -7 and 1000 - 994 = 6 both warn. A
// difference of exactly 5 in either direction, as with 995 and 1005, stays silent.
TEST_F(LockTest, ClockSkewOverFiveSecondsWarns) {
  struct Case {
    std::int64_t issued_at;  // the local clock reads 1000
    std::string warning;     // "" for none
  } cases[] = {
      {1007, " clock skew of more then 5 sec found, skew: -7]"},
      {994, " clock skew of more then 5 sec found, skew: 6]"},
      {995, ""},
      {1005, ""},
      {1000, ""},
  };
  fake.On(Base::ShortLinks, "GET", "*", Answer::Status(401));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.issued_at);
    // The lifetime of 3600 seconds puts the first renewal 48 minutes away, so no renewal adds
    // lines during a case.
    fake.On(Base::Api, "POST", "/lock/*", Grant(c.issued_at, c.issued_at + 3600));
    size_t before = lines.Count("[WARN]");
    // The last argument replaces the clock used for the skew, which makes the result independent
    // of the machine's time.
    auto got = lock::client::LockFile(ctx, NewClient(), ShortLink("/s/abc"), [] { return std::int64_t{1000}; });
    ASSERT_TRUE(got && *got);
    (*got)->Unlock(ctx);
    if (c.warning.empty()) {
      EXPECT_EQ(lines.Count("[WARN]"), before) << lines.Text();
    } else {
      EXPECT_EQ(lines.Count("[WARN]"), before + 1) << lines.Text();
      EXPECT_EQ(lines.Count(c.warning), 1u) << lines.Text();
    }
  }
}

TEST_F(LockTest, FailedRenewalEndsTheTaskWithOneErrorLine) {
  fake.On(Base::ShortLinks, "GET", "*", Answer::Status(401));
  std::int64_t now = UnixNow();
  // The answers are served in order: the lock is granted for one second, then the renewal meets a
  // 500.
  fake.On(Base::Api, "POST", "/lock/*", {Grant(now, now + 1), Answer::Json(500, R"({"message":"down"})")});
  auto got = lock::client::LockFile(ctx, NewClient(), ShortLink("/s/abc"));
  ASSERT_TRUE(got && *got);
  ASSERT_TRUE(lines.WaitFor(" failed to renew lock "));
  // Longer than the 800 ms delay, so a retry scheduled after the failure would show up as a third
  // request.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(LockRequests().size(), 2u);
  EXPECT_EQ(lines.Count("[ERROR]"), 1u) << lines.Text();
  EXPECT_EQ(lines.Count(" failed to renew lock <> unknown_error: down status=500]"), 1u) << lines.Text();
  (*got)->Unlock(ctx);
}

TEST_F(LockTest, RenewalFailsOnceTheHoldersContextEnds) {
  fake.On(Base::ShortLinks, "GET", "*", Answer::Status(401));
  GrantLog grants;
  fake.On(Base::Api, "POST", "/lock/*", grants.Handler(1));
  auto [holder, cancel] = ctx.WithCancel();
  auto got = lock::client::LockFile(holder, NewClient(), ShortLink("/s/abc"));
  ASSERT_TRUE(got && *got);
  // Cancelled after the lock is held and before the renewal is due. The renewal then fails under
  // the ended context without reaching the service, so the error line appears while the request
  // count stays at one.
  cancel();
  ASSERT_TRUE(lines.WaitFor(" failed to renew lock "));
  EXPECT_EQ(LockRequests().size(), 1u);
}

// The locker leaves the inner scope without Unlock, so its destruction alone has to stop the job.
// The sleep outlasts the 800 ms delay, after which a surviving job would have sent a second
// request.
TEST_F(LockTest, DroppingTheLockerStopsTheRenewal) {
  fake.On(Base::ShortLinks, "GET", "*", Answer::Status(401));
  GrantLog grants;
  fake.On(Base::Api, "POST", "/lock/*", grants.Handler(1));
  {
    auto got = lock::client::LockFile(ctx, NewClient(), ShortLink("/s/abc"));
    ASSERT_TRUE(got && *got);
  }
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(LockRequests().size(), 1u);
}

// The lock itself succeeds in each case and just the renewal job ends. The third lifetime is
// 9223372037 seconds, one more than the whole seconds that fit into 64-bit nanoseconds. In the
// fourth, expiry minus issue does not fit into 64 bits even as seconds.
TEST_F(LockTest, LifetimeWithoutUsableDelayEndsTheRenewalWithAWarning) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* name;
    std::int64_t issued_at;
    std::int64_t expires_at;
  } cases[] = {
      {"zero", 1000, 1000},
      {"negative", 1000, 990},
      {"too long for nanoseconds", 1000, 1000 + kMax / 1'000'000'000 + 1},
      {"lifetime past 64 bits", kMin, kMax},
  };
  fake.On(Base::ShortLinks, "GET", "*", Answer::Status(401));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    fake.On(Base::Api, "POST", "/lock/*", Grant(c.issued_at, c.expires_at));
    size_t before = lines.Count(" renew job ended, ");
    auto got = lock::client::LockFile(ctx, NewClient(), ShortLink("/s/abc"), [] { return std::int64_t{1000}; });
    ASSERT_TRUE(got && *got);
    auto end = std::chrono::steady_clock::now() + 120s;
    // The line comes from the job's own thread, so it is polled for. The count is compared with
    // the one from before this case because the capture keeps the lines of earlier cases.
    while (lines.Count(" renew job ended, ") == before && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(lines.Count(" renew job ended, "), before + 1) << lines.Text();
    // The task has ended: no renewal can follow.
    EXPECT_EQ(LockRequests().size(), 1u);
    (*got)->Unlock(ctx);
  }
}

TEST(LockRenewalDelay, IsFourFifthsOfTheLifetime) {
  using lock::client::getDurationToRenew;
  struct Case {
    std::int64_t lifetime;
    std::int64_t want_ns;
  } cases[] = {{60, 48'000'000'000}, {1, 800'000'000}, {3, 2'400'000'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lifetime);
    // The expiry stands before the issue time in this aggregate. The base of 500 shows that the
    // difference counts, not the expiry alone.
    lock::model::AcquireLockResponse lock{"t", 500 + c.lifetime, 500};
    auto d = getDurationToRenew(lock);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->count(), c.want_ns);
  }
}

}  // namespace
}  // namespace norvanta::lock_test
