/*
 * Checks how a log record becomes the JSON object that is shipped, and how the handler passes
 * records to its bounded queue. The conversion tests call Convert directly and compare the dumped
 * text, so the order of keys counts as well as their values. They share a fixture that pins the
 * time zone, which is process-wide state. The queue test instead goes in through Handle and out
 * through Pop, and covers a full, an empty and a closed queue.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/log_shipping/remote_handler.hpp"
#include "platform/result/result.hpp"

using namespace norvanta;
using namespace std::chrono_literals;

namespace {

// 2024-05-01T10:30:45.5Z
const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1714559445) + 500ms);

// Sets the zone to UTC for the expected times ending in Z, and afterwards puts back what the
// process had, so that other tests don't inherit the change.
class ShippedRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because setenv may invalidate the pointer getenv returned. An empty
    // optional means TZ was not set, which differs from being set to an empty string.
    if (const char* tz = std::getenv("TZ")) old_tz_ = tz;
    setenv("TZ", "UTC0", 1);
    // The C library may go on using the zone it read earlier until tzset reads TZ again; the same
    // holds after the restore.
    tzset();
  }
  void TearDown() override {
    if (old_tz_) {
      setenv("TZ", old_tz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  std::shared_ptr<logs::RemoteHandler> handler_ =
      std::make_shared<logs::RemoteHandler>(logs::Level::Debug, std::make_shared<logs::RemoteRecordQueue>(4));
  std::optional<std::string> old_tz_;
};

struct Wrong {
  std::string Text() const { return "wrong"; }  // an error type without JSON fields
};

TEST_F(ShippedRecordTest, RecordHasTimeLevelMessageAndArgsInThatOrder) {
  // Level 2 lies between Info at 0 and Warn, so it is named by its distance from Info: INFO+2.
  logs::Record r{kTime, logs::LevelOf(2), "hello <world>", {}};
  EXPECT_EQ(handler_->Convert(r).dump(),
            R"({"time":"2024-05-01T10:30:45.5Z","level":"INFO+2","message":"hello <world>","args":{}})");
  // On a whole second the fraction disappears along with its point: 45.5Z becomes 45Z.
  r.time = std::chrono::system_clock::time_point(std::chrono::seconds(1714559445));
  r.level = logs::Level::Warn;
  EXPECT_EQ(handler_->Convert(r).dump(),
            R"({"time":"2024-05-01T10:30:45Z","level":"WARN","message":"hello <world>","args":{}})");
}

TEST_F(ShippedRecordTest, ArgsTakeEachValueInItsJsonForm) {
  using logs::Attr;
  struct Case {
    const char* name;
    std::vector<Attr> attrs;
    const char* args;
  };
  // Durations are written in nanoseconds, so 1500ms becomes 1500000000. Keys are sorted by byte
  // value, which puts "B" (0x42) before "a" (0x61); "b" is given twice, and the later 4 replaces
  // the 1.
  const std::vector<Case> cases = {
      {"none", {}, "{}"},
      {"kinds",
       {{"s", "a&b"}, {"i", -3}, {"u", 7u}, {"f", 1.5}, {"ok", true}, {"d", 1500ms}, {"t", logs::Value::Time(kTime)}},
       R"({"d":1500000000,"f":1.5,"i":-3,"ok":true,"s":"a&b","t":"2024-05-01T10:30:45.5Z","u":7})"},
      {"errors", {{"plain", Err::New("boom")}, {"typed", Err(Wrong{})}}, R"({"plain":{},"typed":{}})"},
      {"byte order, later key wins", {{"b", 1}, {"a", 2}, {"B", 3}, {"b", 4}}, R"({"B":3,"a":2,"b":4})"},
      {"no value and no key are left out", {{"nil", nullptr}, {"", 5}, {"kept", 1}}, R"({"kept":1})"},
      {"groups nest, unnamed groups lift, empty groups go",
       {logs::Group("g", {{"z", 1}, {"a", 2}}), logs::Group("", {{"lifted", 3}}), logs::Group("empty", {}),
        logs::Group("only_nil", {{"x", nullptr}})},
       R"({"g":{"a":2,"z":1},"lifted":3})"},
  };
  for (const Case& c : cases) {
    logs::Record r{kTime, logs::Level::Info, "m", c.attrs};
    EXPECT_EQ(handler_->Convert(r)["args"].dump(), c.args) << c.name;
  }
}

TEST_F(ShippedRecordTest, HandlerAttributesAndGroupsQualifyTheRecordsOwn) {
  // Position in the chain decides the nesting: app is added before the group opens and stays
  // outside it, while id and the record's own path land inside req.
  auto h = handler_->WithAttrs({{"app", "uxm"}})->WithGroup("req")->WithAttrs({{"id", 7}});
  // The With calls return the general handler type, and Convert is reached through the concrete
  // one.
  auto* remote = dynamic_cast<logs::RemoteHandler*>(h.get());
  ASSERT_NE(remote, nullptr);
  logs::Record r{kTime, logs::Level::Info, "m", {{"path", "/x"}}};
  EXPECT_EQ(remote->Convert(r)["args"].dump(), R"({"app":"uxm","req":{"id":7,"path":"/x"}})");

  // A group that ends up without members is left out.
  auto bare = std::dynamic_pointer_cast<logs::RemoteHandler>(handler_->WithGroup("empty"));
  // With path still in the record, the group would have a member and would be kept.
  r.attrs.clear();
  EXPECT_EQ(bare->Convert(r)["args"].dump(), "{}");
  // The original handler is unchanged.
  EXPECT_EQ(handler_->Convert(r)["args"].dump(), "{}");
}

TEST(RemoteHandlerQueue, EnabledAtTheLevelAndDropsWhatDoesNotFit) {
  auto queue = std::make_shared<logs::RemoteRecordQueue>(2);
  logs::RemoteHandler h(logs::Level::Warn, queue);
  EXPECT_FALSE(h.Enabled(Context(), logs::Level::Info));
  EXPECT_TRUE(h.Enabled(Context(), logs::Level::Warn));
  EXPECT_TRUE(h.Enabled(Context(), logs::Level::Error));
  for (int i = 0; i < 5; ++i) {
    // Handle reports success even for the three records the queue has no room for, so a full queue
    // is no error to the code that logs.
    EXPECT_TRUE(h.Handle(Context(), logs::Record{kTime, logs::Level::Warn, "m" + std::to_string(i), {}}));
  }
  nlohmann::ordered_json out;
  auto now = logs::RemoteRecordQueue::Clock::now();
  std::stop_source stop;
  // The deadline has already been reached here, yet Pop delivers: a waiting record comes before a
  // timeout.
  ASSERT_EQ(queue->Pop(now, stop.get_token(), out), logs::RemoteRecordQueue::PopResult::kRecord);
  EXPECT_EQ(out["message"], "m0");
  ASSERT_EQ(queue->Pop(now, stop.get_token(), out), logs::RemoteRecordQueue::PopResult::kRecord);
  EXPECT_EQ(out["message"], "m1");
  // The queue kept m0 and m1, and m2 to m4 were dropped, so nothing is left and the wait runs out.
  EXPECT_EQ(queue->Pop(now + 10ms, stop.get_token(), out), logs::RemoteRecordQueue::PopResult::kTimeout);
  queue->Close();
  EXPECT_TRUE(h.Handle(Context(), logs::Record{kTime, logs::Level::Warn, "late", {}}));
  // With the deadline an hour away, the result has to come from the close and not from a timeout.
  // It also shows that the late record was not queued, although Handle accepted it.
  EXPECT_EQ(queue->Pop(now + 1h, stop.get_token(), out), logs::RemoteRecordQueue::PopResult::kClosed);
}

}  // namespace
