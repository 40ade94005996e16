// Starting and ending the listener.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/answer.hpp"

#include "server/server_test_support.hpp"

namespace norvanta::server_test {
namespace {

// Exercises starting, serving and ending over loopback, with curl as the client where requests are
// made. The failure cases hold one port open and compare the start of each error, then see the
// same clash reach the log through Run. The Run case runs the server on a second thread and ends
// it through its context, so the cancel has to come before the join. The last case parks handlers
// on a condition variable whose flag the test thread sets once it has tried the fast route.
TEST(Listen, APortInUseOrAnInvalidPortIsAnError) {
  server::ServerOptions first;
  first.Port = "0";
  auto taken = server::Server::Listen(Context(), first, server::Router());
  ASSERT_TRUE(taken) << taken.error().Text();

  struct Case {
    std::string host, port, error;
  };
  // The clash rows stop before the system's own reason, whose wording varies. 65536 is one past
  // the highest port, and an empty port is refused rather than read as "0".
  const std::vector<Case> cases = {
      {"", std::to_string((*taken)->Port()), "listen tcp :" + std::to_string((*taken)->Port()) + ": "},
      {"127.0.0.1", std::to_string((*taken)->Port()), "listen tcp 127.0.0.1:"},
      {"", "80a", "invalid port \"80a\""},
      {"", "65536", "invalid port \"65536\""},
      {"", "", "invalid port \"\""},
  };
  for (const Case& c : cases) {
    server::ServerOptions options;
    options.Host = c.host;
    options.Port = c.port;
    auto second = server::Server::Listen(Context(), options, server::Router());
    ASSERT_FALSE(second) << c.host << ":" << c.port;
    EXPECT_TRUE(second.error().Text().starts_with(c.error)) << second.error().Text();
  }

  LogCapture log;
  server::ServerOptions again;
  again.Port = std::to_string((*taken)->Port());
  auto run = server::Run(Context(), again);
  EXPECT_FALSE(run);
  EXPECT_NE(log.Text().find("Unexpected server error"), std::string::npos) << log.Text();
}

TEST(Listen, RunServesAllInterfacesUntilItsContextEnds) {
  // A free port: taken by a server that is stopped again.
  std::string port;
  {
    server::ServerOptions probe;
    probe.Port = "0";
    auto s = server::Server::Listen(Context(), probe, server::Router());
    ASSERT_TRUE(s);
    port = std::to_string((*s)->Port());
  }
  auto [ctx, cancel] = Context().WithCancel();
  server::ServerOptions options;
  options.Port = port;
  // Starts as a failure, so the final check passes only if Run came back and stored a success.
  Status result = Fail("not ended");
  std::thread runner([&, ctx = ctx] { result = server::Run(ctx, options); });

  CurlRun run;
  // Run may not be listening yet; status 0 means no answer came. The pauses add up to at most 100
  // x 20 ms = 2 s.
  for (int i = 0; i < 100 && run.status == 0; ++i) {
    run = Curl({"http://127.0.0.1:" + port + "/openapi.yaml"});
    if (run.status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(run.status, 200);
  EXPECT_TRUE(run.body.starts_with("openapi: 3.0.2")) << run.body;

  cancel();
  runner.join();
  EXPECT_TRUE(result) << result.error().Text();
  EXPECT_NE(Curl({"http://127.0.0.1:" + port + "/"}).exit, 0) << "still listening";
}

TEST(Listen, SlowRequestsDoNotHoldUpOthersAndConnectionsAreKeptAlive) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> waiting = 0;
  server::Router router;
  router.Add("GET", "/slow", [&](server::Request&, server::Response& res) {
    // Counted before the wait, so the total tells how many handlers are held at the same time.
    ++waiting;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return server::Text(res, 200, "slow");
  });
  router.Add("GET", "/fast", [](server::Request&, server::Response& res) { return server::Text(res, 200, "fast"); });
  TestServer server(std::move(router));

  constexpr int kSlow = 40;
  std::vector<std::thread> slow;
  // Sized up front: each thread writes its own element, so no lock is needed and nothing is
  // reallocated.
  std::vector<CurlRun> slow_runs(kSlow);
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back([&, i] { slow_runs[i] = Curl({server.Url("/slow")}); });
  }
  // Gives up after about 1000 x 10 ms = 10 s, so a server that serves fewer at once fails the
  // check below instead of hanging.
  for (int i = 0; i < 1000 && waiting < kSlow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(waiting.load(), kSlow);

  // Two requests over one connection while every slow request is held.
  CurlRun fast = Curl({"-v", server.Url("/fast"), server.Url("/fast?again")});
  EXPECT_EQ(fast.exit, 0) << fast.errors;
  EXPECT_TRUE(fast.body.starts_with("fast") && fast.body.ends_with("fast")) << fast.body;
  EXPECT_NE(fast.errors.find("Re-using existing connection"), std::string::npos) << fast.errors;

  {
    // Set under the mutex, or a handler that has just tested the flag could miss the notification
    // and sleep on.
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  for (auto& t : slow) t.join();
  for (const CurlRun& run : slow_runs) EXPECT_EQ(run.body, "slow");
}

}  // namespace
}  // namespace norvanta::server_test
