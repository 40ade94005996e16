/*
 * Drives the fake service over real loopback sockets and checks both what it answers and what it
 * records. A test registers answers with On, sends a request through Send, then compares the reply
 * and, where it matters, the journal entry. Routes have to be registered before the request goes
 * out, because an unmatched request gets 404, though it is journaled all the same. The fixture
 * gives each test a fresh service, so no routes or journal entries carry over, while the stop and
 * script tests build their own with a single base.
 */
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>

#include "fake/fake_service.hpp"
#include "fake/script.hpp"

using namespace norvanta::fake;
using namespace std::chrono_literals;

namespace {

// Headers stay a list of pairs, not a map, so a field that was sent twice can be counted twice.
struct Reply {
  int status = 0;
  Headers headers;
  std::string body;
};

// A minimal client that sends the target and headers exactly as given.
Reply Send(std::uint16_t port, const std::string& method, const std::string& target, const Headers& headers = {},
           const std::string& body = {}) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  // Twenty seconds per socket operation: a service that never answers makes the test fail with an
  // exception instead of hanging it.
  session.setTimeout(Poco::Timespan(20, 0));
  Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
  // add, unlike set, keeps an earlier field of the same name, so "x-rep" and "X-Rep" both go out.
  for (const auto& [name, value] : headers) request.add(name, value);
  // An empty POST still announces a length of 0, so the receiver knows that no body follows.
  if (!body.empty() || method == "POST") request.setContentLength64(static_cast<Poco::Int64>(body.size()));
  session.sendRequest(request) << body;
  Poco::Net::HTTPResponse response;
  // The body stream belongs to the session, so it is read to its end before the session goes out
  // of scope.
  std::istream& in = session.receiveResponse(response);
  Reply reply;
  reply.status = response.getStatus();
  for (const auto& [name, value] : response) reply.headers.emplace_back(name, value);
  Poco::StreamCopier::copyToString(in, reply.body);
  return reply;
}

class FakeServiceTest : public ::testing::Test {
 protected:
  std::uint16_t Port(Base base) { return fake.Port(base); }
  FakeService fake;
};

TEST_F(FakeServiceTest, EveryBaseListensOnItsOwnLoopbackPort) {
  std::set<std::uint16_t> ports;
  for (Base base : kAllBases) {
    EXPECT_EQ(fake.Url(base), "http://127.0.0.1:" + std::to_string(fake.Port(base)));
    ports.insert(fake.Port(base));
    EXPECT_EQ(ParseBase(BaseName(base)), base);
  }
  // The set drops duplicates, so equal sizes prove that no two bases share a port.
  EXPECT_EQ(ports.size(), std::size(kAllBases));
  // Routes are per base: the same path on another base is unknown there.
  fake.On(Base::Identity, "GET", "/x", Answer::Text(200, "id"));
  EXPECT_EQ(Send(Port(Base::Identity), "GET", "/x").body, "id");
  EXPECT_EQ(Send(Port(Base::Api), "GET", "/x").status, 404);
}

TEST_F(FakeServiceTest, JournalKeepsRawTargetHeadersAndBodyBytes) {
  fake.On(Base::Api, "POST", "/v1/documents/a%2Fb", Answer::Status(204));
  // The length is given because the bytes include a NUL: three letters, NUL, 0xff, CR and LF make
  // 7, while a plain C string would end after "bin".
  const std::string body("bin\0\xff\r\n", 7);
  const Reply reply = Send(Port(Base::Api), "POST", "/v1/documents/a%2Fb?x=%20y&z=1+2",
                           {{"X-Mixed-Case", "1"}, {"x-rep", "a"}, {"X-Rep", "b"}}, body);
  EXPECT_EQ(reply.status, 204);

  const auto journal = fake.Journal();
  ASSERT_EQ(journal.size(), 1u);
  const Request& r = journal[0];
  EXPECT_EQ(r.base, Base::Api);
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/documents/a%2Fb?x=%20y&z=1+2");
  EXPECT_EQ(r.Path(), "/v1/documents/a%2Fb");
  EXPECT_EQ(r.Query(), "x=%20y&z=1+2");
  EXPECT_EQ(r.body, body);
  bool mixed_case_seen = false;
  // The names are compared exactly here, which shows that the journal keeps the spelling sent. The
  // HeaderValues lookup below ignores case and returns both repeats in order.
  for (const auto& [name, value] : r.headers) mixed_case_seen |= (name == "X-Mixed-Case" && value == "1");
  EXPECT_TRUE(mixed_case_seen);
  EXPECT_EQ(r.HeaderValues("X-REP"), (std::vector<std::string>{"a", "b"}));

  // The decoded form of the path is a different route.
  EXPECT_EQ(Send(Port(Base::Api), "POST", "/v1/documents/a/b").status, 404);
  // The 404 above is journaled too: one matched and one unmatched request make two.
  EXPECT_EQ(fake.Journal().size(), 2u);
  fake.ClearJournal();
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(FakeServiceTest, AnswersComeInTurnAndTheLastRepeats) {
  fake.On(Base::Api, "GET", "/seq", {Answer::Text(500, "first"), Answer::Text(202, "second")});
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    const Reply r = Send(Port(Base::Api), "GET", "/seq");
    got.push_back(std::to_string(r.status) + " " + r.body);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"500 first", "202 second", "202 second", "202 second"}));
}

TEST_F(FakeServiceTest, RoutesMatchByMethodPatternQueryAndLatestFirst) {
  fake.On(Base::Api, "GET", "/v1/docs/*", Answer::Text(200, "prefix"));
  // Registered after the prefix route, so it wins for /v1/docs/1/claims, which both patterns
  // match. Its star also spans slashes, as /v1/docs/1/2/claims shows.
  fake.On(Base::Api, "GET", "/v1/docs/*/claims", Answer::Text(200, "middle"));
  // The fourth field is a pattern for the query: "page=2&size=5" fits "page=2*", while "page=1"
  // and a missing query do not.
  fake.On(Route{Base::Api, "GET", "/v1/list", "page=2*"}, {Answer::Text(200, "page2")});
  fake.On(Base::Api, "*", "/any", Answer::Text(200, "any"));
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/v1/docs/1", 200, "prefix"},
      {"GET", "/v1/docs/1/claims", 200, "middle"},
      {"GET", "/v1/docs/1/2/claims", 200, "middle"},
      {"GET", "/v1/docs", 404, ""},
      {"DELETE", "/v1/docs/1", 404, ""},
      {"GET", "/v1/list?page=2&size=5", 200, "page2"},
      {"GET", "/v1/list?page=1", 404, ""},
      {"GET", "/v1/list", 404, ""},
      {"PATCH", "/any?x", 200, "any"},
  };
  for (const auto& c : cases) {
    const Reply r = Send(Port(Base::Api), c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.body) << c.method << " " << c.target;
  }
  // A later route overrides an earlier one that matches the same request.
  fake.On(Base::Api, "GET", "/v1/docs/1", Answer::Text(200, "override"));
  EXPECT_EQ(Send(Port(Base::Api), "GET", "/v1/docs/1").body, "override");
  // The journal is searched by pattern, whichever route answered: three GETs from the table and
  // the overridden one make four. The DELETE and the bare /v1/docs do not fit.
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/v1/docs/*").size(), 4u);
}

TEST_F(FakeServiceTest, HandlerComputesAnswerFromRequest) {
  fake.On(Base::Identity, "POST", "/token", [](const Request& r) {
    return r.Header("content-type") == "text/plain" ? Answer::Json(200, "{\"echo\":\"" + r.body + "\"}")
                                                    : Answer::Status(400);
  });
  EXPECT_EQ(Send(Port(Base::Identity), "POST", "/token", {{"Content-Type", "text/plain"}}, "v").body,
            "{\"echo\":\"v\"}");
  EXPECT_EQ(Send(Port(Base::Identity), "POST", "/token", {}, "v").status, 400);
}

TEST_F(FakeServiceTest, DelayHoldsTheAnswerButNotTheJournal) {
  Answer slow = Answer::Text(200, "late");
  slow.delay = 3s;
  fake.On(Base::Store, "GET", "/slow", slow);
  const auto start = std::chrono::steady_clock::now();
  // Send blocks until the held answer arrives, so it runs on its own thread while this one looks
  // at the journal.
  auto reply = std::async(std::launch::async, [&] { return Send(Port(Base::Store), "GET", "/slow"); });
  EXPECT_TRUE(fake.WaitForRequests(1, 120s));
  // Journaled while the answer is still held.
  EXPECT_EQ(reply.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(reply.get().body, "late");
  // The clock started before the request was sent, so the time measured covers the whole delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(fake.WaitForRequests(2, 50ms));
}

TEST(FakeServiceStop, StopEndsPendingDelays) {
  auto fake = std::make_unique<FakeService>(std::vector<Base>{Base::Api});
  Answer stuck = Answer::Status(200);
  stuck.delay = std::chrono::hours(1);  // a stop that waited for it would hang the test
  fake->On(Base::Api, "GET", "/stuck", stuck);
  const std::uint16_t port = fake->Port(Base::Api);
  auto pending = std::async(std::launch::async, [port] {
    // The stop may cut the connection under the client. Its exception is swallowed so that get()
    // does not rethrow it.
    try {
      Send(port, "GET", "/stuck");
    } catch (...) {
    }
  });
  // The request has to be in the journal before the stop, or there might be no pending delay to
  // end.
  ASSERT_TRUE(fake->WaitForRequests(1, 120s));
  fake->Stop();
  pending.get();
  // A stopped base refuses connections rather than leaving them hanging.
  Poco::Net::StreamSocket socket;
  EXPECT_THROW(socket.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(2, 0)),
               Poco::Net::ConnectionRefusedException);
}

TEST(FakeScript, LoadsRoutesAndJournalLinesRoundTrip) {
  FakeService fake({Base::Partner});
  const auto script = nlohmann::ordered_json::parse(R"({"routes": [
    {"base": "partner", "method": "GET", "path": "/p", "answers": [
      {"status": 201, "json": {"a": "<"}, "headers": [["X-Rep", "1"], ["X-Rep", "2"]]},
      {"status": 503, "body": "busy"}]}]})");
  ASSERT_TRUE(LoadScript(fake, script).has_value());
  const Reply first = Send(fake.Port(Base::Partner), "GET", "/p");
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, R"({"a":"\u003c"})");
  int reps = 0;
  for (const auto& [name, value] : first.headers) reps += name == "X-Rep";
  EXPECT_EQ(reps, 2);
  EXPECT_EQ(Send(fake.Port(Base::Partner), "GET", "/p").body, "busy");

  EXPECT_FALSE(LoadScript(fake, nlohmann::ordered_json::parse(R"([{"base": "nowhere"}])")).has_value());

  // The body starts with a NUL and holds a byte that is not valid UTF-8, so it survives the
  // journal line only if it is encoded there. The two header names differ in case alone and must
  // keep their order and spelling.
  Request r{Base::Partner, "PUT", "/a%2Fb?q", {{"X-A", "1"}, {"x-a", "2"}}, std::string("\0\xff<", 3)};
  auto back = ParseJournalLine(JournalLine(r));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->base, r.base);
  EXPECT_EQ(back->target, r.target);
  EXPECT_EQ(back->headers, r.headers);
  EXPECT_EQ(back->body, r.body);
}

}  // namespace
