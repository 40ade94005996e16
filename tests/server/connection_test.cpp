// The Local API's connections on raw sockets: framing that is refused, the header and body
// deadlines, the connection cap, and callers that trickle or wait without starving others.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/core.h>

#include "platform/http/client.hpp"
#include "platform/strings/ascii_case.hpp"
#include "server/answer.hpp"
#include "server/listener.hpp"
#include "server/raw_connection.hpp"
#include "server/server_test_support.hpp"
#include "support/log_capture.hpp"
#include "support/waiting.hpp"

namespace norvanta::server_test {
namespace {

using server::Request;
using server::Response;
using namespace std::chrono_literals;
using Raw = RawConnection;

// Everything the server sends on one raw connection for `bytes`, until it closes.
std::string Exchange(std::uint16_t port, const std::string& bytes) {
  Raw raw(port);
  raw.Send(bytes);
  return raw.ReadToEnd();
}

// Descriptors for `count` more connections (both ends live in this process).
// A route that reads the whole body and answers "read".
Status ReadTheBody(Request& req, Response& res) {
  auto body = req.ReadAll();
  if (!body) return Fail(body.error());
  return server::Text(res, 200, "read");
}

bool RoomForConnections(std::size_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 2 * count + 256;
}

// Framing two readers could read apart (RFC 9112 section 6) is refused with 400 and the
// connection closed, so that what follows on it is never served as a request of its own; a
// transfer coding the server does not understand (anything but chunked alone) with 501 and a
// close, before the handler could take a still coded body for the document.
TEST(Connections, AmbiguousFramingIsRefusedAndEndsTheConnection) {
  std::atomic<int> uploads = 0, smuggled = 0;
  server::Router router;
  router.Add("POST", "/upload", [&](Request& req, Response& res) -> Status {
    ++uploads;
    auto body = req.ReadAll();
    if (!body) return Fail(body.error());
    return server::Text(res, 200, *body);
  });
  router.Add("GET", "/smuggled", [&](Request&, Response& res) -> Status {
    ++smuggled;
    return server::Text(res, 200, "smuggled");
  });
  TestServer server(std::move(router));
  const std::string next = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunked = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name, request;
    bool refused;
    bool handler_runs = false;  // the fault is in the body, found while the handler reads it
    int status = 400;
  };
  const std::vector<Case> cases = {
      {"length with chunked coding",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + next,
       true},
      {"chunked coding with a length",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + next,
       true},
      {"two different lengths",
       "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 40\r\n\r\nabc" + next, true},
      {"a list of lengths", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3, 40\r\n\r\nabc" + next, true},
      {"a negative length", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n" + next, true},
      {"a coding other than chunked", "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + next,
       true},
      {"chunked not the last coding",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + next, true},
      {"gzip, then chunked",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + next, true,
       false, 501},
      {"identity, then chunked",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: identity, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + next,
       true, false, 501},
      {"chunked with a parameter",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked;q=1\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + next, true,
       false, 501},
      {"gzip and chunked in two fields",
       "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" +
           next,
       true, false, 501},
      {"a chunk size past 63 bits", chunked + "ffffffffffffffff\r\n" + next, true, true},
      {"a chunk size past 64 bits", chunked + "10000000000000000\r\n" + next, true, true},
      {"a negative chunk size", chunked + "-1\r\n" + next, true, true},
      {"a header over its limit",
       "GET /smuggled HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n\r\n" + next, true},
      {"the same length twice",
       "POST /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
       false},
      {"chunked written in capitals, with an empty list element",
       "POST /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: , "
       "CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       false},
      {"chunks as senders write them",
       chunked +
           "3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       false},
      {"chunked in HTTP/1.0",
       "POST /upload HTTP/1.0\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n" + next, true},
      {"no Host", "GET /smuggled HTTP/1.1\r\nX: y\r\n\r\n" + next, true},
      {"two Hosts", "GET /smuggled HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + next, true},
      {"a Host with a space", "GET /smuggled HTTP/1.1\r\nHost: a b\r\n\r\n" + next, true},
      {"a Host with a path", "GET /smuggled HTTP/1.1\r\nHost: a/b\r\n\r\n" + next, true},
      // Chunk framing read past its bounds, or malformed: refused while the handler reads.
      {"a chunk extension past its bound", chunked + "3;" + std::string(5000, 'e') + "\r\nabc\r\n0\r\n\r\n" + next,
       true, true},
      {"chunk extensions past their bound together",
       chunked +
           [] {
             std::string many;
             for (int i = 0; i < 3000; ++i) many += "1;ext=1\r\na\r\n";
             return many;
           }() +
           "0\r\n\r\n" + next,
       true, true},
      {"a bare LF after a chunk size", chunked + "3\nabc\r\n0\r\n\r\n" + next, true, true},
      {"chunk data longer than its size", chunked + "3\r\nabcd\r\n0\r\n\r\n" + next, true, true},
      {"a chunk size with other text", chunked + "3 x\r\nabc\r\n0\r\n\r\n" + next, true, true},
      {"a NUL in a chunk line", chunked + std::string("3;a\0b\r\nabc\r\n0\r\n\r\n", 16) + next, true, true},
      {"a trailer line that is not a field", chunked + "0\r\nnot a field\r\n\r\n" + next, true, true},
      {"a folded trailer line", chunked + "0\r\nA: b\r\n c\r\n\r\n" + next, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uploads = 0;
    smuggled = 0;
    const std::string answer = Exchange(server.Get().Port(), c.request);
    if (c.refused) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer.substr(0, 200);
      EXPECT_NE(strings::ToLowerAscii(answer).find("connection: close"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << answer;
      EXPECT_EQ(uploads.load(), c.handler_runs ? 1 : 0);
      EXPECT_EQ(smuggled.load(), 0) << answer;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
      EXPECT_EQ(uploads.load(), 1);
    }
  }
}

// Every element of a chunked body past its bound (a trailer field's name or value, the count of
// trailer fields, an extension, a size line) is that one request's 400 or 431, never the
// process's end: the server answers the next caller.
TEST(Connections, OverLimitElementsOfABodyAreRefusedAndTheServerGoesOn) {
  server::Router router;
  router.Add("POST", "/delete-access", ReadTheBody);
  router.Add("GET", "/fast", [](Request&, Response& res) { return server::Text(res, 200, "fast"); });
  TestServer server(std::move(router));
  const std::string head =
      "POST /delete-access HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string many_trailers;
  for (int i = 0; i < 100; ++i) many_trailers += "X-" + std::to_string(i) + ": 1\r\n";
  struct Case {
    std::string name, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"a trailer value of 65,534 bytes", "2\r\n{}\r\n0\r\nX: " + std::string(65534, 'a') + "\r\n\r\n", 431},
      {"a trailer name of 70,000 bytes", "2\r\n{}\r\n0\r\n" + std::string(70000, 'n') + ": 1\r\n\r\n", 431},
      {"a hundred trailer fields", "2\r\n{}\r\n0\r\n" + many_trailers + "\r\n", 431},
      {"an extension of 1 MiB", "2;" + std::string(1 << 20, 'e') + "\r\n{}\r\n0\r\n\r\n", 400},
      {"a size line of 100 KiB", std::string(100 * 1024, '0') + "2\r\n{}\r\n0\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(server.Get().Port(), head + c.body);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer.substr(0, 200);
    EXPECT_EQ(Curl({server.Url("/fast")}).body, "fast");
  }
  // Within the bounds the same elements are read past.
  const std::string fitting =
      Exchange(server.Get().Port(),
               "POST /delete-access HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: "
               "chunked\r\n\r\n2;a=b\r\n{}\r\n0\r\nX: " +
                   std::string(1000, 'a') + "\r\nY: z\r\n\r\n");
  EXPECT_TRUE(fitting.starts_with("HTTP/1.1 200")) << fitting.substr(0, 200);
}

// Bodies arrive byte for byte as sent, whatever their size and wherever the sender's writes and
// the chunks split them.
TEST(Connections, BodiesArriveByteExactAcrossSplits) {
  std::mutex mu;
  std::string received;
  server::Router router;
  router.Add("POST", "/upload", [&](Request& req, Response& res) -> Status {
    auto body = req.ReadAll();
    if (!body) return Fail(body.error());
    std::lock_guard lock(mu);
    received = *std::move(body);
    return server::Text(res, 200, std::to_string(received.size()));
  });
  TestServer server(std::move(router));
  auto content = [](std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    return out;
  };
  struct Case {
    std::size_t size;
    bool chunked;
    std::size_t chunk;  // chunk size, for chunked bodies
    std::size_t write;  // the sender's write size
  };
  const std::vector<Case> cases = {
      {0, false, 0, 1},
      {1, false, 0, 1},
      {4095, false, 0, 7},
      {65537, false, 0, 65535},
      {1000003, false, 0, 4093},
      {1000003, false, 0, 1 << 20},
      {1, true, 1, 1},
      {4095, true, 7, 3},
      {65537, true, 65536, 4097},
      {1000003, true, 65537, 65521},
      {1000003, true, 1000003, 1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} bytes, chunked {}, chunks of {}, writes of {}", c.size, c.chunked, c.chunk, c.write));
    const std::string body = content(c.size);
    std::string wire = "POST /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (c.chunked) {
      wire += "Transfer-Encoding: chunked\r\n\r\n";
      for (std::size_t at = 0; at < body.size(); at += c.chunk) {
        const std::size_t n = std::min(c.chunk, body.size() - at);
        wire += fmt::format("{:x}\r\n", n) + body.substr(at, n) + "\r\n";
      }
      wire += "0\r\n\r\n";
    } else {
      wire += fmt::format("Content-Length: {}\r\n\r\n", body.size()) + body;
    }
    Raw raw(server.Get().Port());
    for (std::size_t at = 0; at < wire.size(); at += c.write)
      ASSERT_TRUE(raw.Send(std::string_view(wire).substr(at, c.write)));
    const std::string answer = raw.ReadToEnd();
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::to_string(c.size))) << answer.substr(0, 200);
    std::lock_guard lock(mu);
    EXPECT_TRUE(received == body) << "the body arrived changed";
  }
}

// A caller that resets its connection in the middle of its upload is not a failure of the
// server: its request's end is an info record, so callers cannot fill the log with errors. A
// handler's own failure stays an error.
TEST(Connections, ACallerThatLeavesIsAnInfoRecordAndAFailureAnError) {
  server::Router router;
  router.Add("POST", "/upload", ReadTheBody);
  router.Add("GET", "/broken", [](Request&, Response&) -> Status { return Fail("the handler broke"); });
  TestServer server(std::move(router));
  test_support::LogCapture log;

  {
    RawConnection caller(server.Get().Port());
    ASSERT_TRUE(
        caller.Send("POST /upload HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 1000000\r\n\r\n"));
    // Told to go on once the handler reads the body: part of it, then the reset.
    ASSERT_TRUE(caller.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 100"));
    ASSERT_TRUE(caller.Send(std::string(100000, 'u')));
    caller.Reset();
  }
  ASSERT_TRUE(log.WaitFor("path=/upload", 60s)) << log.Text();
  EXPECT_NE(log.Text().find("level=INFO msg=\"Request failed\" path=/upload"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();

  EXPECT_EQ(Curl({server.Url("/broken")}).status, 500);
  ASSERT_TRUE(log.WaitFor("path=/broken", 60s)) << log.Text();
  EXPECT_NE(log.Text().find("level=ERROR msg=\"Request failed\" path=/broken"), std::string::npos) << log.Text();
}

// A caller that closes its connection while its request is served cancels the request's
// context: the handler stops, and its thread and connection slot are free for others. A caller
// that sends its next request meanwhile is not taken for gone.
TEST(Connections, ACallerThatGoesAwayCancelsItsRequest) {
  std::atomic<int> started = 0, cancelled = 0;
  server::Router router;
  auto wait = [&](Request& req, Response& res) -> Status {
    if (req.Method() == "POST") {
      auto body = req.ReadAll();
      if (!body) return Fail(body.error());
    }
    ++started;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    const auto limit = req.QueryParam("ms").empty() ? 60s : std::chrono::milliseconds(std::stoi(req.QueryParam("ms")));
    if (cv.wait_for(lock, req.context().StopToken(), limit, [] { return false; }) ||
        req.context().StopToken().stop_requested()) {
      ++cancelled;
      return server::Text(res, 200, "cancelled");
    }
    return server::Text(res, 200, "waited");
  };
  router.Add("GET", "/wait", wait);
  router.Add("POST", "/wait", wait);
  router.Add("GET", "/fast", [](Request&, Response& res) { return server::Text(res, 200, "fast"); });
  server::ServerOptions options;
  options.MaxConnections = 1;
  TestServer server(std::move(router), options);

  const std::vector<std::string> requests = {
      "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /wait HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
      "POST /wait HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
  };
  // A connection the server took in: with one slot, the previous caller's may still be closing,
  // and a connection beyond the cap is refused at once (an admitted request answers nothing yet).
  auto admitted = [&](const std::string& request) {
    for (int attempt = 0;; ++attempt) {
      auto raw = std::make_unique<Raw>(server.Get().Port(), 1s);
      EXPECT_TRUE(raw->Send(request));
      if (!raw->ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 503") || attempt == 50) return raw;
      std::this_thread::sleep_for(50ms);
    }
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    {
      auto caller = admitted(requests[i]);
      for (int n = 0; n < 600 && started.load() <= static_cast<int>(i); ++n) std::this_thread::sleep_for(20ms);
      ASSERT_EQ(started.load(), static_cast<int>(i) + 1);
    }
    for (int n = 0; n < 600 && cancelled.load() <= static_cast<int>(i); ++n) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cancelled.load(), static_cast<int>(i) + 1) << "the request went on after its caller left";
    // The only connection slot is free again.
    int status = 0;
    for (int n = 0; n < 200 && status != 200; ++n) {
      status = Curl({server.Url("/fast")}).status;
      if (status != 200) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(status, 200);
  }

  // Pipelined: the next request is no sign of leaving.
  std::string answers;
  for (int attempt = 0; attempt < 50; ++attempt) {
    Raw pipelined(server.Get().Port());
    ASSERT_TRUE(pipelined.Send(
        "GET /wait?ms=300 HTTP/1.1\r\nHost: x\r\n\r\nGET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    answers = pipelined.ReadToEnd();
    if (!answers.starts_with("HTTP/1.1 503")) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(answers.find("waited"), std::string::npos) << answers;
  EXPECT_NE(answers.find("fast"), std::string::npos) << answers;
  EXPECT_EQ(cancelled.load(), static_cast<int>(requests.size()));
}

// A caller that leaves while its request is served (here it ends its sending side before the
// answer begins) is given no answer and is reset at the request's end, as a caller cut for its
// pace is. The handler's answer to its own cancelled work (as a route answers a service call
// that failed) goes nowhere, and nothing of it is an error record.
TEST(Connections, ACallerThatLeftIsResetAtItsRequestsEnd) {
  std::atomic<bool> started = false, cancelled = false;
  server::Router router;
  router.Add("GET", "/wait", [&](Request& req, Response& res) -> Status {
    started = true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    (void)cv.wait(lock, req.context().StopToken(), [] { return false; });
    cancelled = true;
    return server::JsonString(req, res, 400, "Get \"http://service/user\": context canceled");
  });
  TestServer server(std::move(router));
  LogCapture log;
  Raw caller(server.Get().Port(), 60s);
  ASSERT_TRUE(caller.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(test_support::Eventually([&] { return started.load(); }));
  caller.CloseSending();
  ASSERT_TRUE(test_support::Eventually([&] { return cancelled.load(); }));
  const std::string got = caller.ReadToEnd();
  EXPECT_EQ(got, "") << "a caller that left was answered";
  EXPECT_EQ(caller.EndError(), ECONNRESET) << "the connection of a caller that left ended in order";
  ASSERT_TRUE(log.WaitFor("path=/wait")) << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
}

server::Router EchoRouter(std::atomic<int>& failed_reads) {
  server::Router router;
  router.Add("GET", "/fast", [](Request&, Response& res) { return server::Text(res, 200, "fast"); });
  router.Add("POST", "/upload", [&failed_reads](Request& req, Response& res) -> Status {
    auto body = req.ReadAll();
    if (!body) {
      ++failed_reads;
      return Fail(body.error());
    }
    return server::Text(res, 200, std::to_string(body->size()));
  });
  return router;
}

// A header that trickles in is cut off at its deadline, however steadily its bytes come; a body
// that stalls ends its connection after the idle deadline. Other callers are served meanwhile.
TEST(Connections, HeadersAndBodiesHaveDeadlines) {
  std::atomic<int> failed_reads = 0;
  server::ServerOptions options;
  options.HeaderTimeout = 400ms;
  options.IdleTimeout = 400ms;
  TestServer server(EchoRouter(failed_reads), options);

  Raw trickling(server.Get().Port(), 1s);
  ASSERT_TRUE(trickling.Send("GET /fast HTTP/1.1\r\n"));
  int trickles = 0;
  // A byte every 100 ms: each well within an idle time, the whole far past the header deadline.
  for (; trickles < 600; ++trickles) {
    if (!trickling.Send("X")) break;
    std::this_thread::sleep_for(100ms);
    if (trickles % 5 == 0 && trickling.ClosedByServer()) break;
  }
  EXPECT_LT(trickles, 600) << "a header trickling in for a minute was never cut off";
  EXPECT_EQ(Curl({server.Url("/fast")}).body, "fast");

  Raw stalling(server.Get().Port());
  ASSERT_TRUE(stalling.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n0123456789"));
  const std::string answer = stalling.ReadToEnd();  // the server ends the connection
  EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
  // The handler's read fails once the connection has ended.
  for (int i = 0; i < 600 && failed_reads.load() == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(failed_reads.load(), 1);

  // A body trickled a byte at a time, each well within the idle time, is cut off like a header:
  // the idle time restarts only after a window of bytes.
  Raw trickled_body(server.Get().Port(), 1s);
  ASSERT_TRUE(trickled_body.Send("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 600\r\n\r\n"));
  int sent = 0;
  for (; sent < 600; ++sent) {
    if (!trickled_body.Send("y")) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_LT(sent, 600) << "a body trickling in for half a minute was never cut off";
  for (int i = 0; i < 600 && failed_reads.load() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(failed_reads.load(), 2);

  // A kept-alive connection is served again within the deadline, and ended after it.
  Raw kept(server.Get().Port());
  ASSERT_TRUE(kept.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(kept.ReadUntil("fast").find("fast"), std::string::npos);
  ASSERT_TRUE(kept.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(kept.ReadUntil("fast").find("fast"), std::string::npos);
  EXPECT_EQ(kept.ReadToEnd(), "");
}

// The traceparent field of an answer's header, "" when it has none.
std::string TraceParentOf(const std::string& answer) {
  const std::string lower = strings::ToLowerAscii(answer.substr(0, answer.find("\r\n\r\n")));
  const std::size_t at = lower.find("\r\ntraceparent: ");
  if (at == std::string::npos) return "";
  const std::size_t begin = at + 15;
  return answer.substr(begin, answer.find("\r\n", begin) - begin);
}

bool IsTraceParent(const std::string& value) {
  if (value.size() != 55 || value.substr(0, 3) != "00-" || value[35] != '-' || value[52] != '-') return false;
  return value.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// The answers the server writes itself (a request refused for its framing or for a header that
// breaks the rules, a connection over the cap) carry a traceparent as every other answer does:
// the caller's own where it sent a valid one before the fault, else a new trace.
TEST(Connections, TheServersOwnAnswersCarryATraceparent) {
  std::atomic<int> failed_reads = 0;
  TestServer server(EchoRouter(failed_reads));
  const std::string theirs = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  struct Case {
    std::string name, request, trace;  // trace: "" for a new one
    int status = 400;
  };
  const std::vector<Case> cases = {
      {"a control character in a header value", "GET /fast HTTP/1.1\r\nHost: x\r\nX-Foo: a\bb\r\n\r\n", ""},
      {"the same, after the caller's traceparent",
       "GET /fast HTTP/1.1\r\nHost: x\r\ntraceparent: " + theirs + "\r\nX-Foo: a\bb\r\n\r\n", theirs},
      {"an invalid traceparent and no Host", "GET /fast HTTP/1.1\r\ntraceparent: nonsense\r\n\r\n", ""},
      {"a transfer coding not understood",
       "POST /fast HTTP/1.1\r\nHost: x\r\ntraceparent: " + theirs +
           "\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       theirs, 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = Exchange(server.Get().Port(), c.request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status))) << answer.substr(0, 200);
    const std::string trace = TraceParentOf(answer);
    EXPECT_TRUE(IsTraceParent(trace)) << answer;
    if (!c.trace.empty()) {
      EXPECT_EQ(trace, c.trace);
    } else {
      EXPECT_NE(trace.substr(3, 32), theirs.substr(3, 32));
    }
  }
  // Two refusals get two traces.
  EXPECT_NE(TraceParentOf(Exchange(server.Get().Port(), cases[0].request)),
            TraceParentOf(Exchange(server.Get().Port(), cases[0].request)));
}

// Beyond the cap a connection is answered 503 with Retry-After and closed; once a connection
// ends there is room again.
TEST(Connections, ConnectionsBeyondTheCapAreAnswered503) {
  std::atomic<int> failed_reads = 0;
  server::ServerOptions options;
  options.MaxConnections = 3;
  TestServer server(EchoRouter(failed_reads), options);
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<Raw>(server.Get().Port()));
    // An answer shows the connection was taken in.
    ASSERT_TRUE(held.back()->Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_NE(held.back()->ReadUntil("fast").find("fast"), std::string::npos);
  }
  CurlRun refused = Curl({server.Url("/fast")});
  EXPECT_EQ(refused.status, 503) << refused.headers << refused.errors;
  EXPECT_EQ(refused.Header("Retry-After"), "1");
  EXPECT_TRUE(IsTraceParent(refused.Header("traceparent"))) << refused.headers;
  EXPECT_EQ(refused.body, "{\"message\":\"Service Unavailable\"}\n");

  held.pop_back();
  int status = 0;
  for (int attempt = 0; attempt < 200 && status != 200; ++attempt) {
    status = Curl({server.Url("/fast")}).status;
    if (status != 200) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(status, 200);
}

// A thousand callers trickling their headers and requests waiting on a slow step hold no
// thread the others need: a fast route still answers, and the waiting requests all finish.
TEST(Connections, TricklingAndWaitingCallersDoNotStarveOthers) {
  constexpr std::size_t kTrickling = 1100;
  constexpr int kWaiting = 60;
  if (!RoomForConnections(kTrickling + kWaiting)) GTEST_SKIP() << "too few descriptors for the connections";
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<int> waiting = 0;
  server::Router router;
  router.Add("GET", "/fast", [](Request&, Response& res) { return server::Text(res, 200, "fast"); });
  router.Add("GET", "/slow", [&](Request&, Response& res) -> Status {
    ++waiting;
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return server::Text(res, 200, "slow");
  });
  TestServer server(std::move(router));

  std::vector<std::unique_ptr<Raw>> trickling;
  for (std::size_t i = 0; i < kTrickling; ++i) {
    trickling.push_back(std::make_unique<Raw>(server.Get().Port()));
    ASSERT_TRUE(trickling.back()->Connected());
    ASSERT_TRUE(trickling.back()->Send("GET /fast HTTP/1.1\r\nHo"));
  }
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < kWaiting; ++i) {
    slow.push_back(std::make_unique<Raw>(server.Get().Port()));
    ASSERT_TRUE(slow.back()->Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  for (int i = 0; i < 600 && waiting.load() < kWaiting; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(waiting.load(), kWaiting);

  EXPECT_EQ(Curl({server.Url("/fast")}).body, "fast");
  // The trickling callers finish their headers and are served too.
  for (std::size_t i = 0; i < kTrickling; i += 100) {
    ASSERT_TRUE(trickling[i]->Send("st: x\r\n\r\n"));
    EXPECT_NE(trickling[i]->ReadUntil("fast").find("fast"), std::string::npos);
  }
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  for (auto& raw : slow) EXPECT_NE(raw->ReadUntil("slow").find("slow"), std::string::npos);
}

// GET /large answers kAnswer bytes, more than the sockets' buffers hold.
constexpr std::size_t kAnswer = 24 << 20;
server::Router LargeAnswerRouter() {
  server::Router router;
  router.Add("GET", "/large", [](Request&, Response& res) {
    return res.Send(200, "application/octet-stream", std::string(kAnswer, 'a'));
  });
  return router;
}

// An answer goes out for as long as its caller keeps taking bytes at the floor's pace, however
// long the whole takes; a caller that stops taking them is cut off, which is an info record (the
// caller left) with the bytes sent.
TEST(Connections, AnAnswerGoesOutWhileTheCallerKeepsReading) {
  server::Router router = LargeAnswerRouter();
  server::ServerOptions options;
  // Far longer than a pause of the reader, even on a loaded machine; shorter than the whole
  // answer at its pace.
  options.IdleTimeout = 5s;
  // The next header's deadline, far shorter, never ends a connection whose caller still takes
  // the part of the answer that the sockets' buffers hold once the server's write has ended.
  options.HeaderTimeout = 100ms;
  TestServer server(std::move(router), options);
  LogCapture log;

  // At most 64 KiB every 20 ms: the answer takes several idle periods.
  Raw reader(server.Get().Port(), 30s, 64 * 1024);
  ASSERT_TRUE(reader.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string answer;
  for (std::string got; !(got = reader.ReadSome(64 * 1024)).empty();) {
    answer += got;
    if (answer.size() >= kAnswer) break;
    std::this_thread::sleep_for(20ms);
  }
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos) << answer.substr(0, 200);
  EXPECT_EQ(StatusOfAnswer(answer), 200);
  EXPECT_EQ(answer.size() - body - 4, kAnswer) << "the answer was cut while its caller was reading";
  EXPECT_EQ(log.Text().find("Answer not completed"), std::string::npos) << log.Text();

  // A caller that stops reading is cut off after the idle period.
  Raw stopped(server.Get().Port(), 30s, 64 * 1024);
  ASSERT_TRUE(stopped.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_FALSE(stopped.ReadSome(1024).empty());
  ASSERT_TRUE(log.WaitFor("Answer not completed", 60s)) << log.Text();
  EXPECT_NE(log.Text().find("level=INFO msg=\"Answer not completed: the caller left\" bytes_sent="), std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
  std::string rest;
  for (std::string got; !(got = stopped.ReadSome(1 << 20)).empty();) rest += got;
  EXPECT_LT(rest.size(), kAnswer) << "the whole answer came to a caller that stopped reading";
  // The cut drops what the server had queued for the caller: no socket keeps it.
  EXPECT_EQ(stopped.EndError(), ECONNRESET) << "the cut caller's connection ended in order after " << rest.size();
}

// An answer counts as taken once the caller has taken it, not once the kernel has: an answer
// that the sockets' buffers hold whole, so that the server's write ends at once, is judged at the
// same pace while its caller reads none of it. The caller is cut (reset) an idle period on, not
// closed in order at the next header's deadline, which would leave the kernel sending the queue
// to a caller that does not take it, for minutes, with nothing in the log.
TEST(Connections, AnAnswerTheSocketsHoldWholeIsJudgedAtThePaceUntilTaken) {
  // Far more than the caller's small buffer takes, far less than the server's buffer holds.
  constexpr std::size_t kHeld = 256 * 1024;
  std::atomic<bool> written = false;
  server::Router router;
  router.Add("GET", "/held", [&](Request&, Response& res) -> Status {
    NV_TRY(res.Send(200, "application/octet-stream", std::string(kHeld, 'h')));
    written = true;
    return {};
  });
  server::ServerOptions options;
  options.IdleTimeout = 1s;
  options.HeaderTimeout = 100ms;
  TestServer server(std::move(router), options);
  LogCapture log;

  Raw caller(server.Get().Port(), 30s, 4096);
  ASSERT_TRUE(caller.Send("GET /held HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(test_support::Eventually([&] { return written.load(); }));
  ASSERT_TRUE(log.WaitFor("Answer not completed")) << log.Text();
  EXPECT_NE(log.Text().find("level=INFO msg=\"Answer not completed: the caller left\" bytes_not_taken="),
            std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
  std::string got;
  for (std::string part; !(part = caller.ReadSome(1 << 20)).empty();) got += part;
  EXPECT_LT(got.size(), kHeld);
  EXPECT_EQ(caller.EndError(), ECONNRESET) << "the connection ended in order after " << got.size() << " bytes";
}

// A caller that ends its side of the connection while its answer is written (here a half close,
// after it took the first bytes) is gone: the write that waits on it ends at once, and its
// connection is reset. Only its departure can end the write here: its pace is judged over an
// hour.
TEST(Connections, ACallerThatLeavesWhileItsAnswerIsWrittenIsCutAtOnce) {
  server::ServerOptions options;
  options.IdleTimeout = 1h;
  TestServer server(LargeAnswerRouter(), options);
  LogCapture log;

  Raw caller(server.Get().Port(), 120s, 4096);
  ASSERT_TRUE(caller.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  const std::string first = caller.ReadSome(8192);
  ASSERT_EQ(StatusOfAnswer(first), 200) << first;
  caller.CloseSending();
  ASSERT_TRUE(log.WaitFor("Answer not completed")) << log.Text();
  EXPECT_NE(log.Text().find("reason=\"it ended its side of the connection\""), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
  std::string rest;
  for (std::string part; !(part = caller.ReadSome(1 << 20)).empty();) rest += part;
  EXPECT_LT(first.size() + rest.size(), kAnswer);
  EXPECT_EQ(caller.EndError(), ECONNRESET) << "the connection of a caller that left ended in order";
}

// An answer's caller is judged as a body's sender is: it must take at least the floor per idle
// period. A caller that takes a little every moment, far below the floor, is cut although it is
// never silent for a whole period.
TEST(Connections, ACallerTakingAnAnswerBelowTheFloorIsCut) {
  server::Router router = LargeAnswerRouter();
  server::ServerOptions options;
  options.IdleTimeout = 2s;  // a floor of 64 KiB per 2 s
  TestServer server(std::move(router), options);
  LogCapture log;

  // 1 KiB every 100 ms at most: a third of the floor, however the machine is loaded. A small
  // buffer and small segments let the server see it taken a little at every look.
  Raw trickling(server.Get().Port(), 30s, 4096, 1024);
  ASSERT_TRUE(trickling.Send("GET /large HTTP/1.1\r\nHost: x\r\n\r\n"));
  bool cut = false;  // while the caller was still reading
  for (int i = 0; i < 1200 && !cut; ++i) {
    cut = trickling.ReadSome(1024).empty() || log.Text().find("Answer not completed") != std::string::npos;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(cut) << "a caller below the floor was never cut";
  ASSERT_TRUE(log.WaitFor("Answer not completed")) << log.Text();
  EXPECT_NE(log.Text().find("reason=\"it took less than 64 KiB within the idle time\""), std::string::npos)
      << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
}

// A request is watched for its caller only once it has lasted a moment, so a quick one pays
// nothing for the watch; but a request that starts to wait on the service is watched at once: a
// caller that leaves during the call cancels it, here with a moment far beyond the test.
TEST(Connections, ARequestWaitingOnTheServiceIsWatchedForItsCallerAtOnce) {
  // A service that takes connections and never answers.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(silent, 16), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string service = fmt::format("http://127.0.0.1:{}/config", ntohs(address.sin_port));

  std::atomic<int> calling = 0;
  std::atomic<bool> cancelled = false;
  server::ListenerOptions options;
  options.Host = "127.0.0.1";
  options.WatchCallerAfter = 10min;
  auto listener = server::Listener::Open(options, [&](Request& req, Response& res) {
    http::Request call;
    call.url = service;
    call.ctx = req.context();
    ++calling;
    auto answered = http::Client().Do(std::move(call));
    cancelled = !answered && req.context().Done();
    (void)server::Text(res, 200, "answered");
  });
  ASSERT_TRUE(listener) << listener.error().Text();
  {
    Raw caller((*listener)->Port());
    ASSERT_TRUE(caller.Send("GET /user HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(test_support::Eventually([&] { return calling.load() == 1; }));
  }
  EXPECT_TRUE(test_support::Eventually([&] { return cancelled.load(); })) << "the caller's departure went unnoticed";
  EXPECT_FALSE((*listener)->Stop(0ms, 120s).abandoned);
  ::close(silent);
}

// A caller that leaves before its body is read, while the route is still busy with the service,
// cancels the request at once: the work stops and its failure is an info record, not an error.
TEST(Connections, ACallerThatLeavesBeforeItsBodyIsReadCancelsItsRequest) {
  std::atomic<int> started = 0, cancelled = 0;
  server::Router router;
  router.Add("POST", "/busy", [&](Request& req, Response& res) -> Status {
    ++started;
    // The service's call before the body is read: it ends when the request is cancelled.
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, req.context().StopToken(), 60s, [] { return false; }) ||
        req.context().StopToken().stop_requested()) {
      ++cancelled;
      return Fail(Err::Wrap("Unable to init getCmdService", req.context().Error()));
    }
    return ReadTheBody(req, res);
  });
  TestServer server(std::move(router));
  LogCapture log;

  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    const int before = cancelled.load();
    {
      Raw caller(server.Get().Port());
      ASSERT_TRUE(caller.Send("POST /busy HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nabcd"));
      for (int n = 0; n < 3000 && started.load() <= before; ++n) std::this_thread::sleep_for(20ms);
      if (reset) caller.Reset();
    }
    for (int n = 0; n < 3000 && cancelled.load() <= before; ++n) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(cancelled.load(), before + 1) << "the request went on after its caller left";
  }
  ASSERT_TRUE(log.WaitFor("path=/busy", 60s)) << log.Text();
  EXPECT_NE(log.Text().find("level=INFO msg=\"Request failed\" path=/busy"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find("level=ERROR"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace norvanta::server_test
