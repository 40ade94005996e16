// The Local API's stop: new connections are refused at once, requests under way get a grace
// period, those left are answered 503 and cancelled, and the stop is bounded and never takes the
// process down, whatever its requests are doing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "fake/fake_service.hpp"
#include "platform/files/standard_streams.hpp"
#include "platform/log_shipping/remote_logger.hpp"
#include "platform/logs/context_printing_handler.hpp"
#include "platform/logs/fanout_handler.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/standard_error_queue.hpp"
#include "platform/logs/text_handler.hpp"
#include "platform/logs/trace_keys.hpp"
#include "platform/process/exit_deadline.hpp"
#include "platform/process/quick_exit_task.hpp"
#include "platform/tracing/trace_context.hpp"
#include "server/answer.hpp"
#include "server/listener.hpp"
#include "server/raw_connection.hpp"
#include "server/server.hpp"
#include "server/server_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/waiting.hpp"

namespace norvanta::server_test {
namespace {

using server::Request;
using server::Response;
using namespace std::chrono_literals;
using test_support::Eventually;
using test_support::Gate;
using Raw = RawConnection;

// Every 503 of the server tells the caller when to come back.
bool TellsWhenToComeBack(const std::string& answer) { return answer.find("\r\nRetry-After: ") != std::string::npos; }

// Waits until the request's context is cancelled.
void WaitForCancellation(const Request& req) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  (void)cv.wait(lock, req.context().StopToken(), [] { return false; });
}

// A stop refuses new connections at once, lets the requests under way finish within its grace,
// and then ends the rest: a request whose answer has not begun is answered 503, and the stop
// returns once every request's thread has ended.
TEST(ListenerStop, AStopEndsTheRequestsLeftAfterItsGraceWith503) {
  std::atomic<int> started = 0;
  Gate quick_may_finish;
  server::Router router;
  // Finishes once the test lets it, after the stop has begun.
  router.Add("GET", "/quick", [&](Request&, Response& res) -> Status {
    ++started;
    quick_may_finish.Wait();
    return server::Text(res, 200, "done");
  });
  // Ends only when its request is cancelled.
  router.Add("GET", "/endless", [&](Request& req, Response& res) -> Status {
    ++started;
    WaitForCancellation(req);
    return server::Text(res, 200, "should not be seen");
  });
  router.Add("POST", "/upload", [](Request& req, Response& res) -> Status {
    auto body = req.ReadAll();
    if (!body) return Fail(body.error());
    return server::Text(res, 200, "read");
  });
  // Tells this server from whatever may take its port once it is closed.
  router.Add("GET", "/who", [](Request&, Response& res) { return server::Text(res, 200, "the stopping server"); });
  TestServer server(std::move(router));
  const std::uint16_t port = server.Get().Port();

  Raw quick(port, 120s), endless(port, 120s), uploading(port, 120s);
  ASSERT_TRUE(quick.Send("GET /quick HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(endless.Send("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(uploading.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nab"));
  ASSERT_TRUE(Eventually([&] { return started.load() == 2; }));

  // The grace is far longer than the quick request needs once it is let go, and so is the wait
  // after it: what is judged is what the stop ends, not how fast a loaded machine ends it.
  server::StopOutcome stopped{true, 99};
  std::thread stopping([&] { stopped = server.Get().Stop(10s, 120s); });
  // No new connection is taken in (the port, once closed, may be another server's, or the
  // caller's own connection to itself).
  bool refused = false;
  for (int n = 0; n < 3000 && !refused; ++n) {
    Raw late(port, 60s);
    refused = !late.Connected() || !late.Send("GET /who HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n") ||
              late.ReadToEnd().find("the stopping server") == std::string::npos;
    if (!refused) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(refused);
  quick_may_finish.Open();
  EXPECT_NE(quick.ReadToEnd().find("done"), std::string::npos);
  stopping.join();
  EXPECT_FALSE(stopped.abandoned);
  const std::string ended = endless.ReadToEnd();
  EXPECT_EQ(StatusOfAnswer(ended), 503) << ended;
  EXPECT_TRUE(TellsWhenToComeBack(ended)) << ended;
  EXPECT_EQ(ended.find("should not be seen"), std::string::npos) << ended;
  const std::string upload_ended = uploading.ReadToEnd();
  EXPECT_EQ(StatusOfAnswer(upload_ended), 503) << upload_ended;
  EXPECT_TRUE(TellsWhenToComeBack(upload_ended)) << upload_ended;
}

// The worst moment for a request to begin: its header was read before the stop, but its thread
// begins serving it only once the stop's grace is over and the requests under way were ended.
// It is answered 503 as they are; it is never served with a context cancelled before it began.
TEST(ListenerStop, ARequestWhoseThreadBeginsAfterTheGraceIsAnswered503) {
  std::atomic<int> serving = 0, held = 0;
  std::atomic<bool> ended_by_stop = false;
  Gate late_thread_may_begin;
  std::atomic<bool> first = true;
  server::ListenerOptions options;
  options.Host = "127.0.0.1";
  // The second request's thread waits here until the first request was ended by the stop.
  options.BeforeServing = [&] {
    if (first.exchange(false)) return;
    ++held;
    late_thread_may_begin.Wait();
  };
  auto listener = server::Listener::Open(options, [&](Request& req, Response& res) {
    ++serving;
    WaitForCancellation(req);
    if (req.Path() == "/under-way") ended_by_stop = true;
    (void)server::Text(res, 200, "served with a cancelled context");
  });
  ASSERT_TRUE(listener) << listener.error().Text();
  const std::uint16_t port = (*listener)->Port();

  Raw under_way(port, 120s), late(port, 120s);
  ASSERT_TRUE(under_way.Send("GET /under-way HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(Eventually([&] { return serving.load() == 1; }));
  ASSERT_TRUE(late.Send("GET /late HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(Eventually([&] { return held.load() == 1; }));

  server::StopOutcome stopped{true, 99};
  std::thread stopping([&] { stopped = (*listener)->Stop(0ms, 120s); });
  // The request under way was ended: the grace is over. Only now does the late thread begin.
  ASSERT_TRUE(Eventually([&] { return ended_by_stop.load(); }));
  late_thread_may_begin.Open();
  stopping.join();
  EXPECT_FALSE(stopped.abandoned);
  EXPECT_EQ(serving.load(), 1) << "the late request was served after the stop had ended the requests";
  const std::string ended = late.ReadToEnd();
  EXPECT_EQ(StatusOfAnswer(ended), 503) << ended;
  EXPECT_TRUE(TellsWhenToComeBack(ended)) << ended;
  EXPECT_EQ(StatusOfAnswer(under_way.ReadToEnd()), 503);
}

// A connection that serves no request when the stop comes ends at once: a caller that has begun
// to send a request is told 503, as the requests under way are, rather than finding its
// connection closed without a word; an idle caller's connection is just closed.
TEST(ListenerStop, ACallerWhoseRequestWasNotBegunIsAnswered503) {
  server::ListenerOptions options;
  options.Host = "127.0.0.1";
  auto listener = server::Listener::Open(options, [](Request&, Response& res) { (void)server::Text(res, 200, "ok"); });
  ASSERT_TRUE(listener) << listener.error().Text();
  const std::uint16_t port = (*listener)->Port();
  Raw idle(port, 120s), sending(port, 120s), answered(port, 120s);
  ASSERT_TRUE(idle.Connected());
  ASSERT_TRUE(sending.Send("GET /not-yet HTTP/1.1\r\nHost: x\r\n"));  // the header's end is still to come
  ASSERT_TRUE(answered.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(StatusOfAnswer(answered.ReadUntil("ok")), 200);

  EXPECT_FALSE((*listener)->Stop(0ms, 120s).abandoned);
  const std::string told = sending.ReadToEnd();
  EXPECT_EQ(StatusOfAnswer(told), 503) << told;
  EXPECT_TRUE(TellsWhenToComeBack(told)) << told;
  EXPECT_EQ(idle.ReadToEnd(), "");
  EXPECT_EQ(answered.ReadToEnd(), "") << "a connection whose request was served was answered again";
}

// The worst moment for a stop: a caller took the first bytes of a large answer and stopped
// reading, so the request's thread waits on a write that no cancellation ends. The stop cuts that
// answer as it ends the request (a reset: nothing stays queued for the caller), the thread ends,
// and nothing is abandoned, however long the stop would wait.
TEST(ListenerStop, AStopCutsAnAnswerItsCallerStoppedTaking) {
  // Far more than the sockets' buffers on both sides hold.
  const std::string large(24 << 20, 'a');
  std::atomic<bool> answering = false;
  std::atomic<int> write_failed = -1;
  server::ListenerOptions options;
  options.Host = "127.0.0.1";
  // The caller's pace would end the write only far beyond the stop's wait: only the stop ends it.
  options.IdleTimeout = std::chrono::hours(1);
  auto listener = server::Listener::Open(options, [&](Request&, Response& res) {
    answering = true;
    write_failed = res.Send(200, "application/octet-stream", large) ? 0 : 1;
  });
  ASSERT_TRUE(listener) << listener.error().Text();
  test_support::LogCapture log;
  Raw caller((*listener)->Port(), 120s, 4096);
  ASSERT_TRUE(caller.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string first = caller.ReadSome(8192);
  ASSERT_EQ(StatusOfAnswer(first), 200) << first;
  ASSERT_TRUE(answering.load());

  const server::StopOutcome stopped = (*listener)->Stop(0ms, 120s);
  EXPECT_FALSE(stopped.abandoned) << stopped.running << " requests still ran";
  EXPECT_EQ(write_failed.load(), 1) << "the handler's write of the cut answer did not fail";
  std::string rest;
  for (std::string got; !(got = caller.ReadSome(1 << 20)).empty();) rest += got;
  EXPECT_LT(first.size() + rest.size(), large.size());
  EXPECT_EQ(caller.EndError(), ECONNRESET) << "the cut answer's connection ended in order";
  EXPECT_NE(log.Text().find("level=INFO msg=\"Answer not completed: the server stopped\""), std::string::npos)
      << log.Text();
}

// A caller that has not taken an answer the sockets' buffers hold is no idle connection to close:
// the stop lets the answer go out while it waits, and cuts (resets) the connection once its wait
// is over, before its threads end, rather than leaving the kernel sending the answer to a caller
// that does not take it. Its pace is judged over an hour: only the stop ends it.
TEST(ListenerStop, AStopCutsACallerThatHasNotTakenItsAnswer) {
  std::atomic<bool> written = false;
  server::ListenerOptions options;
  options.Host = "127.0.0.1";
  options.IdleTimeout = std::chrono::hours(1);
  auto listener = server::Listener::Open(options, [&](Request&, Response& res) {
    // Far more than the caller's small buffer takes, far less than the server's buffer holds.
    written = res.Send(200, "application/octet-stream", std::string(256 * 1024, 'h')).has_value();
  });
  ASSERT_TRUE(listener) << listener.error().Text();
  Raw caller((*listener)->Port(), 120s, 4096);
  ASSERT_TRUE(caller.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(Eventually([&] { return written.load(); }));

  EXPECT_FALSE((*listener)->Stop(0ms, 1s).abandoned);
  std::string got;
  for (std::string part; !(part = caller.ReadSome(1 << 20)).empty();) got += part;
  EXPECT_EQ(caller.EndError(), ECONNRESET) << "the connection ended in order after " << got.size() << " bytes";
}

// Stops that land on requests in every phase, the worst among them a request whose thread is
// just beginning to serve it: each stop ends every request (answered, or 503 with when to come
// back) and gives up on none.
TEST(ListenerStop, StopsLandingOnRequestsJustBegunEndThemAll) {
  constexpr int kRounds = 20;
  constexpr int kCallers = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    server::ListenerOptions options;
    options.Host = "127.0.0.1";
    auto listener =
        server::Listener::Open(options, [](Request&, Response& res) { (void)server::Text(res, 200, "served"); });
    ASSERT_TRUE(listener) << listener.error().Text();
    const std::uint16_t port = (*listener)->Port();
    std::atomic<int> answered = 0;
    std::atomic<bool> wrong = false;
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
      callers.emplace_back([&] {
        // Requests one after another on a kept-alive connection until the stop ends it.
        Raw raw(port, 120s);
        for (int n = 0; n < 2000 && raw.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"); ++n) {
          // The whole answer: its body, or the end of the connection after a 503 or a cut.
          const std::string answer = raw.ReadUntil("served");
          if (answer.empty()) return;
          const int status = StatusOfAnswer(answer);
          if (status == 503 && TellsWhenToComeBack(answer)) return;
          if (status != 200 || answer.find("served") == std::string::npos) {
            // An answer cut by the stop ends the connection; anything else is wrong.
            if (status != 200) wrong = true;
            return;
          }
          ++answered;
        }
      });
    }
    ASSERT_TRUE(Eventually([&] { return answered.load() >= kCallers; }));
    const server::StopOutcome stopped = (*listener)->Stop(0ms, 120s);
    for (std::thread& caller : callers) caller.join();
    EXPECT_FALSE(stopped.abandoned);
    EXPECT_FALSE(wrong.load()) << "an answer neither served nor a 503 with Retry-After";
  }
}

// Serves one request that is deaf to its cancellation, stops the listener (or the server) with
// a wait it outlives, lets the request end and ends the process as a normal end does; a step
// that fails exits with a status of its own (10 to 13).
[[noreturn]] void StopPastARequestThenExit(bool through_server) {
  Gate may_end;
  std::atomic<bool> started = false;
  std::atomic<bool> ended = false;
  auto deaf = [&](Request&, Response& res) -> Status {
    started = true;
    may_end.Wait();
    (void)server::Text(res, 200, "late");
    ended = true;
    return {};
  };
  std::unique_ptr<server::Listener> listener;
  std::unique_ptr<TestServer> test_server;
  std::uint16_t port = 0;
  if (through_server) {
    server::Router router;
    router.Add("GET", "/", deaf);
    test_server = std::make_unique<TestServer>(std::move(router));
    port = test_server->Get().Port();
  } else {
    server::ListenerOptions options;
    options.Host = "127.0.0.1";
    auto opened = server::Listener::Open(options, [&](Request& req, Response& res) { (void)deaf(req, res); });
    if (!opened) std::exit(10);
    listener = std::move(*opened);
    port = listener->Port();
  }
  Raw caller(port, 120s);
  if (!caller.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n") || !Eventually([&] { return started.load(); })) {
    std::exit(11);
  }
  const server::StopOutcome stopped = through_server ? test_server->Get().Stop(0ms, 50ms) : listener->Stop(0ms, 50ms);
  if (!stopped.abandoned) std::exit(12);
  listener.reset();
  test_server.reset();
  may_end.Open();
  if (!Eventually([&] { return ended.load(); })) std::exit(13);
  std::exit(0);
}

// A request that ignores its cancellation outlives the stop's wait: the stop gives up on it and
// says so, keeping what the request uses. When that request then ends and the process ends
// normally (exit's destructors run), nothing a static destructor reaches holds a joinable thread
// or pulls state from under the request: the process ends with its own status, never an abort.
// Both the listener's stop and the server's (which keeps the routes) are held to it.
TEST(ListenerStop, AStopThatGivesUpOnARequestNeverAbortsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StopPastARequestThenExit(false), ::testing::ExitedWithCode(0), "") << "the listener's stop";
  EXPECT_EXIT(StopPastARequestThenExit(true), ::testing::ExitedWithCode(0), "") << "the server's stop";
}

// Serves one request that logs without end and never looks at its cancellation, with the logger
// `uxm server` runs: records printed on standard error through its queue and shipped to a log
// collector (the fake service), every level on. Once a record of the request has been shipped, it
// stops the listener (which gives up on the request) and ends the process while the request still
// logs: `quick` as the server ends after giving up on a request (the quick way out, within the
// stop's bound, which ships and writes the last records), otherwise as a normal end does, after
// the last batch is shipped, with the static destructors run. A step that fails exits with 10 to
// 13.
[[noreturn]] void GiveUpOnALoggingRequestThenExit(bool quick) {
  if (!files::TakeStandardStreams()) std::exit(10);
  logs::QueueStandardError();
  fake::FakeService collector({fake::Base::Api});
  collector.On(fake::Base::Api, "POST", "/metric/logs", fake::Answer::Status(200));
  logs::RemoteLoggerOptions shipping;
  shipping.BatchSize = 10;
  shipping.APIUrl = collector.Url(fake::Base::Api);
  auto remote = logs::CreateRemoteLogger(logs::Level::Debug, shipping);
  if (!remote) std::exit(10);
  auto console = logs::NewContextPrintingHandler(
      logs::NewTextHandler(std::cerr, logs::HandlerOptions{logs::Level::Debug, nullptr}),
      {logs::kSpanIDLogKey, logs::kTraceIDLogKey});
  logs::SetDefault(logs::Logger(logs::NewFanoutHandler({console, remote->handler})));
  process::SetQuickExitTask(remote->flush_on_exit);

  std::atomic<bool> started = false;
  server::ListenerOptions options;
  options.Host = "127.0.0.1";
  auto opened = server::Listener::Open(options, [&](Request& req, Response&) {
    started = true;
    for (;;) {
      logs::Info(req.context(), "still working after the stop gave up on it");
      std::this_thread::sleep_for(50us);
    }
  });
  if (!opened) std::exit(10);
  Raw caller((*opened)->Port(), 120s);
  if (!caller.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n") || !Eventually([&] { return started.load(); })) {
    std::exit(11);
  }
  const bool shipped = Eventually([&] {
    for (const fake::Request& batch : collector.Requests(fake::Base::Api, "POST", "/metric/logs")) {
      if (batch.body.find("still working after the stop gave up on it") != std::string::npos) return true;
    }
    return false;
  });
  if (!shipped) std::exit(12);
  if (!(*opened)->Stop(0ms, 50ms).abandoned) std::exit(13);
  if (quick) {
    process::SetExitDeadline(process::ExitClock::now() + server::kStopBound - server::kProcessEndTime);
    process::QuickExit(0);
  }
  remote->flush_on_exit();
  collector.Stop();  // the fake's own threads are no part of the program's end
  (void)files::WriteGatheredOutput(process::ExitDeadline());
  std::exit(0);
}

// Work a stop gave up on may still log, its records printed and shipped, while the process ends
// either way: nothing the logger reaches is destroyed or ended under it (the console's queue and
// its writing thread, the remote handler's queue), so the process ends with its own status and
// the records written until then.
TEST(ListenerStop, WorkAStopGaveUpOnMayLogWhileTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "the quick way out" : "a normal end");
    EXPECT_EXIT(GiveUpOnALoggingRequestThenExit(quick), ::testing::ExitedWithCode(0),
                "level=INFO msg=\"still working after the stop gave up on it\"");
  }
}

}  // namespace
}  // namespace norvanta::server_test
