#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_test_support.hpp"
#include "fake/fake_service.hpp"
#include "platform/http/transport.hpp"
#include "platform/log_shipping/remote_logger.hpp"
#include "platform/logs/fanout_handler.hpp"
#include "platform/logs/logger.hpp"
#include "platform/process/exit_deadline.hpp"

using namespace norvanta;
using namespace std::chrono_literals;
using fake::Answer;
using fake::Base;

namespace {

// Keeps what reaches the default logger; the worker logs from its own task.
class Recorder final : public logs::Handler {
 public:
  bool Enabled(const Context&, logs::Level) const override { return true; }
  Status Handle(const Context&, const logs::Record& r) override {
    std::lock_guard lock(mu_);
    records_.push_back(r);
    return {};
  }
  logs::HandlerPtr WithAttrs(const std::vector<logs::Attr>&) const override { return nullptr; }
  logs::HandlerPtr WithGroup(const std::string&) const override { return nullptr; }

  std::vector<logs::Record> With(const std::string& message) const {
    std::lock_guard lock(mu_);
    std::vector<logs::Record> out;
    for (const auto& r : records_) {
      if (r.message == message) out.push_back(r);
    }
    return out;
  }
  std::vector<std::string> Messages() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : records_) out.push_back(r.message);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<logs::Record> records_;
};

const logs::Attr* Find(const logs::Record& r, const std::string& key) {
  for (const auto& a : r.attrs) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

// Sends the first `refusals` exchanges to a port where nothing listens; then passes through.
class RefusingTransport final : public http::Transport {
 public:
  RefusingTransport(int refusals, std::string closed_origin)
      : refusals_(refusals), closed_origin_(std::move(closed_origin)) {}
  Result<http::Response> RoundTrip(http::Request& request) override {
    if (calls_++ < refusals_) {
      http::Request refused = request;
      refused.url = closed_origin_ + "/metric/logs";
      auto r = inner_->RoundTrip(refused);
      if (r) ADD_FAILURE() << "the closed port answered";
      return r;
    }
    return inner_->RoundTrip(request);
  }
  int calls() const { return calls_; }

 private:
  int refusals_;
  std::string closed_origin_;
  std::shared_ptr<http::Transport> inner_ = http::DefaultTransport();
  std::atomic<int> calls_{0};
};

class RemoteLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service_.On(Base::Api, "POST", "/v2/metric/logs", Answer::Status(200));
    logs::SetDefault(logs::Logger(recorder_));
  }
  void TearDown() override { logs::ResetDefault(); }

  logs::RemoteLoggerOptions Options(int batch, std::chrono::nanoseconds interval = 1h) {
    logs::RemoteLoggerOptions o;
    o.BatchSize = batch;
    o.ForceFlushInterval = interval;
    o.RequestTimeout = 10s;
    o.AuthHeader = "Bearer log-token";
    o.APIUrl = service_.Url(Base::Api) + "/v2";
    o.UserAgent = "uxm-cli/9.9";
    return o;
  }

  std::vector<fake::Request> Posts() const { return service_.Requests(Base::Api, "POST", "/v2/metric/logs"); }

  // The messages of each batch that reached the service, in order.
  std::vector<std::vector<std::string>> Batches() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& p : Posts()) {
      auto body = nlohmann::ordered_json::parse(p.body);
      std::vector<std::string> messages;
      for (const auto& r : body["records"]) messages.push_back(r["message"].get<std::string>());
      out.push_back(messages);
    }
    return out;
  }

  // Runs in a process of its own, whose end has a deadline as a stopping server's has: the last
  // batch is sent with records queued behind one the collector never answers (`hung`) or answers at
  // once. Ends with 0 after printing what the flush left on the record.
  [[noreturn]] void FlushWithAnExitDeadline(bool hung) {
    std::promise<void> never;
    std::shared_future<void> answer = never.get_future().share();
    if (hung) {
      service_.On(Base::Api, "POST", "/v2/metric/logs", [answer](const fake::Request&) {
        answer.wait();
        return Answer::Status(200);
      });
    }
    auto options = Options(1);
    options.RequestTimeout = 1h;  // only the deadline bounds the send
    auto remote = logs::CreateRemoteLogger(logs::Level::Info, options);
    if (!remote) std::_Exit(10);
    logs::SetDefault(logs::Logger(logs::NewFanoutHandler({recorder_, remote->handler})));
    logs::Info(Context(), "r1");
    if (!service_.WaitForRequests(1, 120s)) std::_Exit(11);  // the worker sends r1 now
    logs::Info(Context(), "r2");
    process::SetExitDeadline(std::chrono::steady_clock::now() + (hung ? 1s : 10min));
    remote->flush_on_exit();
    // The count the warning gives, or how many warnings there were when not one.
    const auto warnings = recorder_->With("Logs not shipped on exit");
    const logs::Attr* records = warnings.size() == 1 ? Find(warnings[0], "records") : nullptr;
    const std::string unshipped = records != nullptr ? records->value.Text() : std::to_string(warnings.size());
    std::fprintf(stderr, "unshipped %s, flushed %zu, send failures %zu\n", unshipped.c_str(),
                 recorder_->With("Flushed logs on exit").size(), recorder_->With("Unable to send logs").size());
    std::_Exit(0);
  }

  fake::FakeService service_{{Base::Api}};
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST(RemoteLoggerOptionsCheck, UnusableBatchSizeOrIntervalIsRefusedAtStart) {
  struct Case {
    std::int64_t batch;
    std::chrono::nanoseconds interval;
    const char* error;
  };
  const Case cases[] = {
      {0, 60s, "batch size must be at least 1, got 0"},
      {-5, 60s, "batch size must be at least 1, got -5"},
      {-5'000'000'000, 60s, "batch size must be at least 1, got -5000000000"},
      {100, 0s, "flush interval must be greater than zero, got 0s"},
      {100, -1500ms, "flush interval must be greater than zero, got -1.5s"},
  };
  for (const Case& c : cases) {
    logs::RemoteLoggerOptions o;
    o.BatchSize = c.batch;
    o.ForceFlushInterval = c.interval;
    o.APIUrl = "http://127.0.0.1:1";
    auto remote = logs::CreateRemoteLogger(logs::Level::Info, o);
    ASSERT_FALSE(remote) << c.error;
    EXPECT_EQ(remote.error().Text(), c.error);
  }
}

TEST_F(RemoteLoggerTest, AFullBatchIsPostedAtOnceInTheShippedForm) {
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(3));
  ASSERT_TRUE(remote) << remote.error().Text();
  logs::Logger logger(remote->handler);
  logger.Debug(Context(), "below the level");
  logger.Info(Context(), "first", {{"n", 1}});
  logger.Warn(Context(), "second <b>", {{"error", Err::New("boom")}});
  ASSERT_TRUE(service_.WaitForRequests(0, 0ms));
  EXPECT_TRUE(Posts().empty());
  logger.Error(Context(), "third");
  ASSERT_TRUE(service_.WaitForRequests(1, 120s));

  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  const auto& p = posts[0];
  EXPECT_EQ(p.Header("Content-Type"), "application/json");
  EXPECT_EQ(p.Header("Authorization"), "Bearer log-token");
  EXPECT_EQ(p.Header("User-Agent"), "uxm-cli/9.9");
  EXPECT_TRUE(std::regex_match(p.Header("traceparent"), std::regex("00-[0-9a-f]{32}-[0-9a-f]{16}-00")))
      << p.Header("traceparent");

  // The body as sent: compact, HTML characters escaped, keys in order, times in RFC 3339.
  static const std::regex time_field(R"re("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?(Z|[+-]\d\d:\d\d)")re");
  std::string body = std::regex_replace(p.body, time_field, R"("time":"T")");
  EXPECT_EQ(body, R"({"records":[)"
                  R"({"time":"T","level":"INFO","message":"first","args":{"n":1}},)"
                  R"({"time":"T","level":"WARN","message":"second \u003cb\u003e","args":{"error":{}}},)"
                  R"({"time":"T","level":"ERROR","message":"third","args":{}}]})");

  remote->flush_on_exit();
  EXPECT_EQ(Posts().size(), 1u);  // nothing was left to send
}

TEST_F(RemoteLoggerTest, AnEmptyAuthHeaderSendsNoAuthorization) {
  auto options = Options(1);
  options.AuthHeader = "";
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, options);
  ASSERT_TRUE(remote);
  logs::Logger(remote->handler).Info(Context(), "one");
  remote->flush_on_exit();
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_FALSE(posts[0].HasHeader("Authorization"));
}

TEST_F(RemoteLoggerTest, RefusedBatchesAreDroppedAndReportedOncePerRun) {
  // Every batch is refused except the one carrying r4.
  service_.On(Base::Api, "POST", "/v2/metric/logs", [](const fake::Request& r) {
    return r.body.find("\"r4\"") != std::string::npos ? Answer::Status(204) : Answer::Text(500, "down");
  });
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(1));
  ASSERT_TRUE(remote);
  logs::Logger logger(remote->handler);
  for (int i = 1; i <= 5; ++i) {
    logger.Info(Context(), "r" + std::to_string(i));
    ASSERT_TRUE(service_.WaitForRequests(static_cast<size_t>(i), 120s));
  }
  remote->flush_on_exit();

  // Each refused batch was dropped, not sent again with the next record.
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{{"r1"}, {"r2"}, {"r3"}, {"r4"}, {"r5"}}));
  // Three failures in a row are reported once; after a success the next one again.
  auto reported = recorder_->With("Unable to send logs");
  ASSERT_EQ(reported.size(), 2u);
  for (const auto& r : reported) {
    EXPECT_EQ(r.level, logs::Level::Error);
    const logs::Attr* status = Find(r, "status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->value.AsString(), "500 Internal Server Error");
  }
}

// The status line reported is the one the service wrote, its own reason phrase included.
TEST_F(RemoteLoggerTest, ARefusedBatchIsReportedWithTheServersStatusLine) {
  client_test::RawAnswerServer service("HTTP/1.1 503 Log Store Asleep\r\nContent-Length: 0\r\n\r\n");
  auto options = Options(1);
  options.APIUrl = service.Url();
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, options);
  ASSERT_TRUE(remote);
  logs::Logger(remote->handler).Info(Context(), "r1");
  remote->flush_on_exit();
  auto reported = recorder_->With("Unable to send logs");
  ASSERT_EQ(reported.size(), 1u);
  const logs::Attr* status = Find(reported[0], "status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->value.AsString(), "503 Log Store Asleep");
}

TEST_F(RemoteLoggerTest, AfterRefusedConnectionsTheNextBatchCarriesWhatAccumulated) {
  std::string closed;
  {
    fake::FakeService gone({Base::Api});
    closed = gone.Url(Base::Api);
  }  // stopped: nothing listens on its port any more
  auto transport = std::make_shared<RefusingTransport>(2, closed);
  auto options = Options(2);
  options.Transport = transport;
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, options);
  ASSERT_TRUE(remote);
  logs::Logger logger(remote->handler);

  auto wait_calls = [&](int n) {
    for (int i = 0; i < 1000 && transport->calls() < n; ++i) std::this_thread::sleep_for(10ms);
    return transport->calls() >= n;
  };
  logger.Info(Context(), "r1");
  logger.Info(Context(), "r2");
  ASSERT_TRUE(wait_calls(1));
  logger.Info(Context(), "r3");  // the kept batch is already full: sent again at once
  ASSERT_TRUE(wait_calls(2));
  logger.Info(Context(), "r4");
  ASSERT_TRUE(service_.WaitForRequests(1, 120s));
  remote->flush_on_exit();

  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{{"r1", "r2", "r3", "r4"}}));
  auto reported = recorder_->With("Unable to send logs");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(Find(reported[0], "error"), nullptr);
  EXPECT_EQ(Find(reported[0], "status"), nullptr);
}

TEST_F(RemoteLoggerTest, AQuietIntervalSendsWhatIsBuffered) {
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(100, 600ms));
  ASSERT_TRUE(remote);
  logs::Logger logger(remote->handler);
  auto start = std::chrono::steady_clock::now();
  // Records closer together than the interval keep restarting its timer.
  for (int i = 1; i <= 4; ++i) {
    logger.Info(Context(), "r" + std::to_string(i));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(Posts().empty());
  ASSERT_TRUE(service_.WaitForRequests(1, 120s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  remote->flush_on_exit();
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{{"r1", "r2", "r3", "r4"}}));
}

TEST_F(RemoteLoggerTest, TheLongestFlushIntervalWaitsInsteadOfFlushingAtOnce) {
  // An interval at the end of the duration range must not wrap the idle deadline into the
  // past: the buffered record waits for the exit.
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(100, std::chrono::nanoseconds::max()));
  ASSERT_TRUE(remote);
  logs::Logger logger(remote->handler);
  logger.Info(Context(), "r1");
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Posts().empty());
  remote->flush_on_exit();
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{{"r1"}}));
}

TEST_F(RemoteLoggerTest, FlushOnExitSendsTheRestAndStopsShipping) {
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(100));
  ASSERT_TRUE(remote);
  logs::SetDefault(logs::Logger(logs::NewFanoutHandler({recorder_, remote->handler})));
  logs::Info(Context(), "r1");
  logs::Info(Context(), "r2");
  EXPECT_TRUE(Posts().empty());

  remote->flush_on_exit();
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{{"r1", "r2", "Flushing logs on exit"}}));
  auto messages = recorder_->Messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.back(), "Flushed logs on exit");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Flushing logs on exit"), messages.end());

  // Later records and calls ship nothing.
  logs::Info(Context(), "late");
  remote->flush_on_exit();
  EXPECT_EQ(recorder_->With("Flushing logs on exit").size(), 1u);
  EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(RemoteLoggerTest, LoggingNeverWaitsAndDropsWhatTheQueueCannotHold) {
  // The first send is answered only once every record is logged: a record that waited for the
  // worker would wait for ever.
  std::promise<void> logged;
  std::shared_future<void> answer = logged.get_future().share();
  service_.On(Base::Api, "POST", "/v2/metric/logs", [answer](const fake::Request&) {
    answer.wait();
    return Answer::Status(200);
  });
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(1));  // the queue holds 2
  ASSERT_TRUE(remote);
  logs::Logger logger(remote->handler);
  logger.Info(Context(), "r1");
  ASSERT_TRUE(service_.WaitForRequests(1, 120s));  // the worker now waits for the answer
  for (int i = 2; i <= 6; ++i) logger.Info(Context(), "r" + std::to_string(i));
  logged.set_value();
  remote->flush_on_exit();
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{{"r1"}, {"r2"}, {"r3"}}));
}

TEST_F(RemoteLoggerTest, ABatchThatCannotBeEncodedIsLostAndReportedOnce) {
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(2));
  ASSERT_TRUE(remote);
  logs::Logger logger(remote->handler);
  logger.Info(Context(), "nan", {{"v", std::nan("")}});
  logger.Info(Context(), "fine", {{"v", 0.5}});
  logger.Info(Context(), "inf", {{"v", INFINITY}});
  logger.Info(Context(), "after", {{"v", 1}});
  for (int i = 0; i < 1000 && recorder_->With("Unable to marshal logs").empty(); ++i) std::this_thread::sleep_for(10ms);
  logger.Info(Context(), "last");  // fits: the worker has taken the first batch
  remote->flush_on_exit();
  // Each bad batch is lost whole; the encoder's failure is reported only the first time.
  EXPECT_EQ(Batches(), (std::vector<std::vector<std::string>>{{"last"}}));

  auto reported = recorder_->With("Unable to marshal logs");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NE(Find(reported[0], "error"), nullptr);
}

TEST_F(RemoteLoggerTest, ABadServiceUrlIsReportedOnceAndNothingIsSent) {
  auto options = Options(1);
  options.APIUrl = "not a url";
  auto remote = logs::CreateRemoteLogger(logs::Level::Info, options);
  ASSERT_TRUE(remote);
  logs::Logger logger(remote->handler);
  logger.Info(Context(), "r1");
  logger.Info(Context(), "r2");
  remote->flush_on_exit();
  EXPECT_TRUE(service_.Journal().empty());
  EXPECT_EQ(recorder_->With("Unable to create send logs request").size(), 1u);
}

TEST_F(RemoteLoggerTest, DroppingTheFlushFunctionStopsTheWorker) {
  // The send is never answered while the worker lives: a worker that waited for it would hang.
  std::promise<void> dropped;
  std::shared_future<void> answer = dropped.get_future().share();
  service_.On(Base::Api, "POST", "/v2/metric/logs", [answer](const fake::Request&) {
    answer.wait();
    return Answer::Status(200);
  });
  {
    auto remote = logs::CreateRemoteLogger(logs::Level::Info, Options(1));
    ASSERT_TRUE(remote);
    logs::Logger(remote->handler).Info(Context(), "r1");
    ASSERT_TRUE(service_.WaitForRequests(1, 120s));
  }  // the pending send is abandoned
  dropped.set_value();
}

// Where the process's end has a deadline (a server that stops), the flush on exit waits for the
// collector only until shortly before it: a send the collector does not answer is cut, with no
// failure reported, and the last record says how many records were not shipped (the one being
// sent and the two queued behind it). A collector that answers in time gets everything, as
// without a deadline.
TEST_F(RemoteLoggerTest, WithAnExitDeadlineTheFlushEndsByItAndCountsWhatWasNotShipped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FlushWithAnExitDeadline(true), ::testing::ExitedWithCode(0), "unshipped 3, flushed 0, send failures 0\n");
  EXPECT_EXIT(FlushWithAnExitDeadline(false), ::testing::ExitedWithCode(0),
              "unshipped 0, flushed 1, send failures 0\n");
}

}  // namespace
