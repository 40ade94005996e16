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

#include "platform/util/ascii_case.hpp"
#include "server/answer.hpp"
#include "server/server_test_support.hpp"

namespace norvanta::server_test {
namespace {

using server::Request;
using server::Response;
using namespace std::chrono_literals;

// A loopback TCP connection to the server, with a receive time-out generous enough for a busy
// machine.
class Raw {
 public:
  explicit Raw(std::uint16_t port, std::chrono::seconds receive_timeout = 30s) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    timeval timeout{static_cast<time_t>(receive_timeout.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // What arrives until the server closes the connection (or the receive time-out passes).
  std::string ReadToEnd() {
    std::string answer;
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
    return answer;
  }
  // What arrives until `needle` is among it, the server closes the connection, or nothing
  // comes in time.
  std::string ReadUntil(std::string_view needle) {
    std::string answer;
    char buffer[4096];
    while (answer.find(needle) == std::string::npos) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      answer.append(buffer, got);
    }
    return answer;
  }
  // True when the server has closed the connection (a read sees its end or a reset).
  bool ClosedByServer() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Everything the server sends on one raw connection for `bytes`, until it closes.
std::string Exchange(std::uint16_t port, const std::string& bytes) {
  Raw raw(port);
  raw.Send(bytes);
  return raw.ReadToEnd();
}

// Descriptors for `count` more connections (both ends live in this process).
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
// connection closed, so that what follows on it is never served as a request of its own.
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
      {"a chunk size past 63 bits", chunked + "ffffffffffffffff\r\n" + next, true, true},
      {"a chunk size past 64 bits", chunked + "10000000000000000\r\n" + next, true, true},
      {"a negative chunk size", chunked + "-1\r\n" + next, true, true},
      {"a header over its limit",
       "GET /smuggled HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(70 * 1024, 'a') + "\r\n\r\n" + next, true},
      {"the same length twice",
       "POST /upload HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nabc",
       false},
      {"chunks as senders write them",
       chunked + "3;ext=1\r\nabc\r\n0\r\nTrailer: x\r\n\r\nGET /smuggled HTTP/1.1\r\nConnection: close\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uploads = 0;
    smuggled = 0;
    const std::string answer = Exchange(server.Get().Port(), c.request);
    if (c.refused) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
      EXPECT_NE(util::ToLowerAscii(answer).find("connection: close"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << "a second answer: " << answer;
      EXPECT_EQ(uploads.load(), c.handler_runs ? 1 : 0);
      EXPECT_EQ(smuggled.load(), 0) << answer;
    } else {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
      EXPECT_EQ(uploads.load(), 1);
    }
  }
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

  // A kept-alive connection is served again within the deadline, and ended after it.
  Raw kept(server.Get().Port());
  ASSERT_TRUE(kept.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(kept.ReadUntil("fast").find("fast"), std::string::npos);
  ASSERT_TRUE(kept.Send("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_NE(kept.ReadUntil("fast").find("fast"), std::string::npos);
  EXPECT_EQ(kept.ReadToEnd(), "");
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

}  // namespace
}  // namespace norvanta::server_test
