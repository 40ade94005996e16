/*
 * Exercises the HTTP client against loopback servers, and the pool naming and client address
 * helpers around it on their own. Client tests set up answers on a fake service, send through
 * http::Client, and then check both the result and the service's journal, since a reply alone
 * cannot show what was sent. Failures come back inside the result, so they are told apart by error
 * identity or by text. Tests that count requests for each case clear the journal first. Forwarding
 * runs over a recording transport without a network, and address extraction is fed peers and
 * headers directly.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

#include "client_test_support.hpp"
#include "fake/fake_service.hpp"
#include "fake/misbehaving_proxy.hpp"
#include "platform/http/client.hpp"
#include "platform/http/client_ip.hpp"
#include "platform/http/connection_pool.hpp"
#include "platform/http/download_client.hpp"
#include "platform/http/ip_forwarding_transport.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"
#include "platform/urls/request_url.hpp"
#include "support/bytes_source.hpp"

using namespace norvanta;
using namespace std::chrono_literals;
using client_test::LogCapture;
using fake::Answer;
using fake::Base;

namespace {

// Records what reaches the transport and answers 200.
class RecordingTransport : public http::Transport {
 public:
  Result<http::Response> RoundTrip(http::Request& request) override {
    // A copy of the request as it was handed down, so a test can compare it with the one the
    // caller still holds.
    seen.push_back(request);
    http::Response r;
    r.status = 200;
    return r;
  }
  std::vector<http::Request> seen;
};

// A missing port counts as the scheme's default, 80 or 443, and the host compares without regard
// to case. The look-alikes put the first host in front of another domain, before an "@" where it
// is only user information, or inside the query; none of these changes which host would be
// contacted. Text that is no URL does not match.
TEST(HttpUrl, OriginsCompareSchemeHostAndPort) {
  struct Case {
    const char *a, *b;
    bool same;
  } cases[] = {
      {"http://api.example.com", "http://api.example.com:80/x?y", true},
      {"https://API.example.com/v1", "https://api.example.com:443", true},
      {"https://api.example.com", "http://api.example.com", false},
      {"http://api.example.com:8081", "http://api.example.com:8082", false},
      {"http://api.example.com", "http://api.example.com.evil.test", false},
      {"http://api.example.com", "http://api.example.com@evil.test/", false},
      {"http://api.example.com", "http://evil.test/?http://api.example.com", false},
      {"http://[::1]:8081", "http://[::1]:8081/p", true},
      {"http://api.example.com", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(urls::SameOrigin(c.a, c.b), c.same) << c.a << " " << c.b;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Every exchange of these tests ends within 10 s, whatever the server does.
  static http::Client Bounded() {
    return http::Client(http::ClientOptions{nullptr, 10s, http::RedirectPolicy::kFollow, 0});
  }
  // Only the URL is set: the request's method is GET unless a test changes it afterwards.
  http::Request Get(const std::string& url) {
    http::Request r;
    r.url = url;
    return r;
  }
  fake::FakeService fake;
};

TEST_F(HttpClientTest, FollowsRedirectsOrReturnsThem) {
  // The Location is relative, so the client has to resolve it against the URL it just asked for.
  fake.On(Base::Api, "GET", "/from", Answer{302, {{"Location", "/to"}}, "", 0ms});
  fake.On(Base::Api, "GET", "/to", Answer::Text(200, "arrived"));

  auto r = Bounded().Do(Get(fake.Url(Base::Api) + "/from"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "arrived");
  EXPECT_EQ(fake.Requests(Base::Api).size(), 2u);

  fake.ClearJournal();
  // With this policy the 302 itself is the result, and the journal holds one request where
  // following made two.
  http::Client no_redirect(http::ClientOptions{nullptr, 5s, http::RedirectPolicy::kReturnRedirect, 0});
  r = no_redirect.Do(Get(fake.Url(Base::Api) + "/from"));
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->header.Get("location"), "/to");
  EXPECT_EQ(fake.Journal().size(), 1u);
}

TEST_F(HttpClientTest, ARedirectToAnotherOriginDropsTheCallersAuthorization) {
  fake.On(Base::Api, "POST", "/a", Answer{307, {{"Location", "/b"}}, "", 0ms});
  // The second hop changes two things at once: 303 turns the POST into a GET without a body, and
  // the other base's port makes it another origin.
  fake.On(Base::Api, "POST", "/b", Answer{303, {{"Location", fake.Url(Base::Store) + "/c"}}, "", 0ms});
  fake.On(Base::Store, "GET", "/c", Answer::Text(200, "ok"));
  http::Request req = Get(fake.Url(Base::Api) + "/a");
  req.method = "POST";
  req.body = "payload";
  req.header.Set("Authorization", "Bearer secret");
  req.header.Set("Content-Type", "text/plain");
  auto r = Bounded().Do(req);
  ASSERT_TRUE(r) << r.error().Text();
  auto api = fake.Requests(Base::Api);
  ASSERT_EQ(api.size(), 2u);
  // 307 keeps method, body and fields on the same origin.
  EXPECT_EQ(api[1].method, "POST");
  EXPECT_EQ(api[1].body, "payload");
  EXPECT_EQ(api[1].Header("Authorization"), "Bearer secret");
  auto store = fake.Requests(Base::Store);
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].method, "GET");
  EXPECT_EQ(store[0].body, "");
  EXPECT_FALSE(store[0].HasHeader("Authorization"));
  // Content-Type describes a body that the GET no longer has, so it goes along with it.
  EXPECT_FALSE(store[0].HasHeader("Content-Type"));
}

TEST_F(HttpClientTest, CredentialsInTheBodyNeverFollowARedirectToAnotherOrigin) {
  struct Case {
    const char* name;
    int status;
    bool same_origin;
    bool delivered;
  };
  const Case cases[] = {
      {"307 elsewhere", 307, false, false},
      {"308 elsewhere", 308, false, false},
      {"303 elsewhere", 303, false, false},
      {"307 same origin", 307, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    fake.ClearJournal();
    const std::string target = (c.same_origin ? fake.Url(Base::Api) : fake.Url(Base::Store)) + "/token";
    fake.On(Base::Api, "POST", "/grant", Answer{c.status, {{"Location", target}}, "", 0ms});
    fake.On(Base::Api, "POST", "/token", Answer::Text(200, "{}"));
    fake.On(Base::Store, "POST", "/token", Answer::Text(200, "{}"));
    // The other base answers POST and GET alike, so a redirect that was followed after all would
    // show up as an ordinary 200.
    fake.On(Base::Store, "GET", "/token", Answer::Text(200, "{}"));
    http::Request req = Get(fake.Url(Base::Api) + "/grant");
    req.method = "POST";
    req.body = "username=u&password=p";
    // This mark is what makes the client refuse the hop. It refuses the 303 as well, although a
    // GET would no longer carry the body.
    req.credentials_in_body = true;
    auto r = Bounded().Do(req);
    EXPECT_EQ(r.has_value(), c.delivered);
    if (!r) {
      EXPECT_NE(r.error().Text().find("redirect to another origin refused"), std::string::npos);
    }
    EXPECT_TRUE(fake.Requests(Base::Store).empty());
  }
}

TEST_F(HttpClientTest, SendsOnlyTheRequestsOwnFields) {
  fake.On(Base::Api, "POST", "/upload", Answer::Status(204));
  http::Request req = Get(fake.Url(Base::Api) + "/upload");
  req.method = "POST";
  req.body = std::string(5000, 'x');
  req.header.Set("X-One", "1");
  auto r = Bounded().Do(req);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 204);
  auto got = fake.Requests(Base::Api);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body.size(), 5000u);
  EXPECT_EQ(got[0].Header("X-One"), "1");
  // Fields an HTTP library may add unasked: libcurl, for one, sends Accept by default and a form
  // Content-Type with POST data. Their absence shows that the client holds such defaults back.
  for (const char* name : {"Accept", "Expect", "Content-Type", "User-Agent", "Authorization"}) {
    EXPECT_FALSE(got[0].HasHeader(name)) << name;
  }
}

// A body made while it is sent arrives whole, with its length announced, whatever the method;
// a redirect that keeps the body (307) sends it again from its start.
TEST_F(HttpClientTest, ABodySourceIsSentWholeAndAgainAfterARedirect) {
  std::string bytes(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes, so a block lost or sent twice could go unnoticed. The
  // second term shifts the pattern: byte 0 is 0, while byte 4096 is 28672 + 1, which wraps to 1.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
  fake.On(Base::Api, "*", "/moved", Answer{307, {{"Location", "/stored"}}, "", 0ms});
  fake.On(Base::Api, "*", "/stored", Answer::Status(201));
  for (const char* method : {"POST", "PUT"}) {
    SCOPED_TRACE(method);
    fake.ClearJournal();
    // A source of its own for each method, so the rewinds counted below belong to this exchange.
    auto source = std::make_shared<test_support::BytesSource>(bytes);
    http::Request req = Get(fake.Url(Base::Api) + "/moved");
    req.method = method;
    req.body_source = source;
    auto r = Bounded().Do(req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, 201);
    auto got = fake.Journal();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& request : got) {
      EXPECT_EQ(request.method, method);
      EXPECT_EQ(request.Header("Content-Length"), std::to_string(bytes.size()));
      // Compared inside EXPECT_TRUE so that a failure prints the size and not 3 MiB of bytes.
      EXPECT_TRUE(request.body == bytes) << request.target << ": " << request.body.size() << " bytes";
      EXPECT_FALSE(request.HasHeader("Expect"));
    }
    // The body goes out twice, to /moved and to /stored, and has to start from its first byte both
    // times. More rewinds than that are allowed.
    EXPECT_GE(source->rewinds, 2);
  }
}

// A sink takes the body of a successful answer as it arrives, none of it held; other answers
// keep their bodies for the caller, and the sink's own failure ends the exchange as it is.
TEST_F(HttpClientTest, ASinkTakesTheBodyOfASuccessfulAnswer) {
  const std::string document(2 << 20, 'd');
  fake.On(Base::Api, "GET", "/document", Answer::Text(200, document));
  fake.On(Base::Api, "GET", "/refused", Answer::Text(403, "no access"));
  fake.On(Base::Api, "GET", "/moved", Answer{302, {{"Location", "/document"}}, "moved", 0ms});
  struct Case {
    const char* path;
    http::RedirectPolicy redirects;
    int status;
    std::string sunk, body;
  };
  // The same redirect appears under both policies. Returned, its own body "moved" is kept for the
  // caller and the sink gets nothing; followed, that body is dropped and the sink sees only the
  // document, with no trace of the hop.
  const Case cases[] = {
      {"/document", http::RedirectPolicy::kFollow, 200, document, ""},
      {"/refused", http::RedirectPolicy::kFollow, 403, "", "no access"},
      {"/moved", http::RedirectPolicy::kReturnRedirect, 302, "", "moved"},
      {"/moved", http::RedirectPolicy::kFollow, 200, document, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string sunk;
    http::Request req = Get(fake.Url(Base::Api) + c.path);
    // An empty Status tells the client to go on; a failed one ends the exchange. The pieces can be
    // of any size, so they are joined before the comparison.
    req.body_sink = [&](std::string_view piece) -> Status {
      sunk += piece;
      return {};
    };
    auto r = http::Client(http::ClientOptions{nullptr, 10s, c.redirects, 0}).Do(req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_TRUE(sunk == c.sunk) << sunk.size() << " bytes";
  }

  http::Request refusing = Get(fake.Url(Base::Api) + "/document");
  const Err enough = Err::New("enough of it");
  refusing.body_sink = [&](std::string_view) -> Status { return Fail(enough); };
  auto r = Bounded().Do(refusing);
  ASSERT_FALSE(r);
  // The sink's error has to stay recognisable by identity, so that a caller can tell its own
  // refusal from a transport failure.
  EXPECT_TRUE(errors::Is(r.error(), enough)) << r.error().Text();

  http::Request capped = Get(fake.Url(Base::Api) + "/document");
  // The ceiling holds for a sink too, although nothing is gathered in memory: the document has
  // 2097152 bytes and the limit is 2097151.
  capped.max_body_bytes = document.size() - 1;
  capped.body_sink = [](std::string_view) -> Status { return {}; };
  r = Bounded().Do(capped);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("exceeds"), std::string::npos) << r.error().Text();
}

// Without an announced length, a large answer arrives whole whatever its ceiling: room up to a
// ceiling made at once, or grown as it comes.
TEST_F(HttpClientTest, AnAnswerOfUnknownLengthArrivesWhole) {
  std::string bytes(3 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 511);
  Answer chunked = Answer::Text(200, bytes);
  chunked.headers.emplace_back("Transfer-Encoding", "chunked");
  fake.On(Base::Api, "GET", "/chunked", chunked);
  // Zero stands for no ceiling, since 3 MiB pass under it. The second value equals the body's size
  // exactly, and the last, 8 GiB, is far more than the answer needs. The operands are size_t
  // before the shift because 8 << 30 would overflow an int.
  for (std::size_t ceiling : {std::size_t{0}, std::size_t{3} << 20, std::size_t{64} << 20, std::size_t{8} << 30}) {
    SCOPED_TRACE(ceiling);
    http::Request req = Get(fake.Url(Base::Api) + "/chunked");
    req.max_body_bytes = ceiling;
    auto r = Bounded().Do(req);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_TRUE(r->body == bytes) << r->body.size() << " bytes";
  }
}

TEST_F(HttpClientTest, TimeoutCancellationAndBodyCapEndTheExchange) {
  fake.On(Base::Api, "GET", "/slow", Answer{200, {}, "late", 3000ms});
  fake.On(Base::Api, "GET", "/big", Answer::Text(200, std::string(1000, 'b')));

  // The client's own limit of 200 ms runs out long before the answer, which is held for 3 s, and
  // is reported as an exceeded deadline.
  http::Client timed(http::ClientOptions{nullptr, 200ms, http::RedirectPolicy::kFollow, 0});
  auto r = timed.Do(Get(fake.Url(Base::Api) + "/slow"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::DeadlineExceeded)) << r.error().Text();

  auto [ctx, cancel] = Context().WithCancel();
  // Cancels after 150 ms, well before the answer at 3 s and the client's limit at 10 s, so nothing
  // else can end this exchange. The thread joins by itself when the test leaves its scope.
  std::jthread canceller([cancel] {
    std::this_thread::sleep_for(150ms);
    cancel();
  });
  http::Request req = Get(fake.Url(Base::Api) + "/slow");
  req.ctx = ctx;
  r = Bounded().Do(req);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), context::Canceled)) << r.error().Text();

  http::Request big = Get(fake.Url(Base::Api) + "/big");
  // The ceiling is inclusive: a body of 1000 bytes fails at 999 and passes at 1000.
  big.max_body_bytes = 999;
  r = Bounded().Do(big);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("exceeds 999 bytes"), std::string::npos) << r.error().Text();
  big.max_body_bytes = 1000;
  EXPECT_TRUE(Bounded().Do(big));

  // An announced length past the ceiling is refused at once, before the body (which here never
  // comes) is waited for; a HEAD answer's length announces no body and passes.
  Answer announced = Answer::Text(200, "x");
  announced.headers.emplace_back("Content-Length", "1000000000");
  fake.On(Base::Api, "*", "/announced", announced);
  http::Request huge = Get(fake.Url(Base::Api) + "/announced");
  huge.max_body_bytes = 1000;
  r = Bounded().Do(huge);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("exceeds 1000 bytes"), std::string::npos) << r.error().Text();
  // Without an announced length (chunked), the body is counted as it arrives.
  Answer chunked = Answer::Text(200, std::string(1001, 'c'));
  chunked.headers.emplace_back("Transfer-Encoding", "chunked");
  fake.On(Base::Api, "GET", "/chunked", chunked);
  http::Request streamed = Get(fake.Url(Base::Api) + "/chunked");
  streamed.max_body_bytes = 1000;
  r = Bounded().Do(streamed);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("exceeds 1000 bytes"), std::string::npos) << r.error().Text();
  // The ceiling counts the decoded body and not the chunk framing around it: 1001 bytes pass under
  // a limit of exactly 1001.
  streamed.max_body_bytes = 1001;
  r = Bounded().Do(streamed);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->body.size(), 1001u);
  huge.method = "HEAD";
  r = Bounded().Do(huge);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->status, 200);
}

// A pooled connection that holds bytes no request asked for (an answer sent twice, a byte past
// its length, a 408 sent before the server closed it) is never used again: the next request,
// another caller's, goes out unharmed on a new connection and gets its own answer.
TEST_F(HttpClientTest, BytesLeftOnAnIdleConnectionNeverAnswerTheNextRequest) {
  fake.On(Base::Api, "GET", "/who",
          [](const fake::Request& r) { return Answer::Text(200, "answer for " + r.Header("Authorization")); });
  for (const auto misbehaviour : {fake::Misbehaviour::kRepeatAnswer, fake::Misbehaviour::kByteAfterAnswer,
                                  fake::Misbehaviour::kTimeoutWhenIdle, fake::Misbehaviour::kRepeatWithBody}) {
    SCOPED_TRACE(static_cast<int>(misbehaviour));
    fake.ClearJournal();
    // A new proxy for each kind, so its connection count starts from zero.
    fake::MisbehavingProxy proxy(fake.Url(Base::Api), misbehaviour);
    auto ask = [&](const std::string& caller) {
      http::Request request = Get(proxy.Url() + "/who");
      request.header.Set("Authorization", caller);
      // Each caller gets a client of its own, so a connection shared between the two could only
      // come from a pool that outlives a single client.
      return Bounded().Do(request);
    };
    auto first = ask("caller A");
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->body, "answer for caller A");
    // The stray bytes have to be out before the second request starts. Otherwise it could take the
    // idle connection while that still looks unused, and the outcome would depend on timing.
    ASSERT_TRUE(proxy.WaitForStraySends(1));
    auto second = ask("caller B");
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->body, "answer for caller B");
    // One connection for each caller: the spoiled one was given up, not drained and used again.
    EXPECT_EQ(proxy.Connections(), 2);
    // The second request reached the service once, so it was not sent on the old connection first
    // and then repeated.
    EXPECT_EQ(fake.Requests(Base::Api, "GET", "/who").size(), 2u);
  }
}

// A caller's pool is named by both of its credentials, each with its length: no two callers
// share one, and a context that names none draws from the transport's own.
TEST(HttpConnectionPool, EachCallersCredentialsNameAPoolOfTheirOwn) {
  // The pairs are chosen to collide under a careless key. "ab" with "c" and "a" with "bc" both
  // join to "abc", and "key" appears once in each position; only the lengths and the order keep
  // them apart.
  const std::pair<std::string, std::string> callers[] = {
      {"key", ""}, {"", "key"}, {"ab", "c"}, {"a", "bc"}, {"Bearer t", "params"}, {"Bearer t", "params2"}, {"", ""}};
  std::set<http::PoolKey> pools;
  for (const auto& [authorization, params] : callers) {
    const http::PoolKey pool = http::CallerPool(authorization, params);
    EXPECT_EQ(pool, http::CallerPool(authorization, params));
    // This holds for two empty credentials as well: such a caller still gets a named pool and not
    // the transport's own.
    EXPECT_NE(pool, http::kOwnPool);
    pools.insert(pool);
  }
  EXPECT_EQ(pools.size(), std::size(callers));
  EXPECT_EQ(http::ConnectionPoolOf(Context()), http::kOwnPool);
  const http::PoolKey caller = http::CallerPool("key", "");
  // The pool has to survive deriving a new context, because callers add cancellation to the one
  // that carries it.
  EXPECT_EQ(http::ConnectionPoolOf(http::WithConnectionPool(Context(), caller).WithCancel().first), caller);
}

// Curl refuses a header line past its bound as if memory ran out; the failure says what it is.
TEST_F(HttpClientTest, AnOversizedAnswerHeaderIsNamedAsSuch) {
  // A single header line of 1 MiB, with a small body behind it that is never delivered.
  fake.On(Base::Api, "GET", "/big-header", Answer{200, {{"X-Big", std::string(1 << 20, 'h')}}, "ok", 0ms});
  auto r = Bounded().Do(Get(fake.Url(Base::Api) + "/big-header"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find(": the answer's headers are too large"), std::string::npos) << r.error().Text();
}

TEST_F(HttpClientTest, TransportFailuresNameTheRequest) {
  // Nothing listens on port 1 of the loopback address.
  std::string url = "http://127.0.0.1:1/x";
  auto r = http::Client(http::ClientOptions{nullptr, 5s, http::RedirectPolicy::kFollow, 0}).Do(Get(url));
  ASSERT_FALSE(r);
  // Searching backwards from position 0 tests for a prefix. The system's reason after the colon is
  // left open because its wording can vary.
  EXPECT_EQ(r.error().Text().rfind("Get \"" + url + "\": ", 0), 0u) << r.error().Text();
}

TEST_F(HttpClientTest, APeerCheckSeesTheConnectedAddressBeforeAnythingIsSent) {
  fake.On(Base::Store, "GET", "/x", Answer::Text(200, "ok"));
  const std::string url = fake.Url(Base::Store) + "/x";
  // The check has to run for every exchange, not just for every new connection: a pooled
  // connection may have been opened under another request's rule.
  for (int round = 0; round < 2; ++round) {  // the second round may reuse the connection
    std::vector<std::string> seen;
    http::Request allowed = Get(url);
    allowed.allow_peer = [&](std::string_view ip) {
      seen.emplace_back(ip);
      return true;
    };
    auto ok = Bounded().Do(allowed);
    ASSERT_TRUE(ok) << ok.error().Text();
    // Exactly one call for each exchange, with the bare address and no port.
    EXPECT_EQ(seen, std::vector<std::string>{"127.0.0.1"});

    http::Request refused = Get(url);
    refused.allow_peer = [](std::string_view) { return false; };
    auto r = Bounded().Do(refused);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("connection to 127.0.0.1 is not allowed"), std::string::npos) << r.error().Text();
  }
  // Only the two allowed requests are in the journal. The refused ones were stopped before they
  // reached the service.
  EXPECT_EQ(fake.Requests(Base::Store, "GET", "/x").size(), 2u);
}

TEST_F(HttpClientTest, GetFileFailsOnErrorStatusesAndBoundsTheBody) {
  fake.On(Base::Store, "GET", "/template.pdf", Answer::Text(200, "%PDF-1.7"));
  fake.On(Base::Store, "GET", "/missing", Answer::Text(404, "<html>not here</html>"));
  // One byte past the limit is the smallest body that must be refused.
  fake.On(Base::Store, "GET", "/huge", Answer::Text(200, std::string(http::kMaxDownloadBytes + 1, 'h')));
  auto client = http::NewDownloadClient();
  auto ok = client->GetFile(Context(), fake.Url(Base::Store) + "/template.pdf");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(*ok, "%PDF-1.7");
  auto missing = client->GetFile(Context(), fake.Url(Base::Store) + "/missing");
  ASSERT_FALSE(missing);
  // GetFile turns an error status into a failure, so the HTML page of a 404 cannot be taken for
  // the file asked for.
  EXPECT_NE(missing.error().Text().find("404"), std::string::npos);
  auto huge = client->GetFile(Context(), fake.Url(Base::Store) + "/huge");
  ASSERT_FALSE(huge);
  // No headers of the program's own.
  auto got = fake.Requests(Base::Store, "GET", "/template.pdf");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].HasHeader("User-Agent"));
  EXPECT_FALSE(got[0].HasHeader("traceparent"));
}

TEST(HttpForwarding, TheCallersAddressJoinsXForwardedFor) {
  struct Case {
    std::string stored, existing, want;
  } cases[] = {
      {"198.51.100.1", " 192.0.2.4 ", "192.0.2.4, 198.51.100.1"},
      {"198.51.100.1", "", "198.51.100.1"},
      {"2001:db8::7", "192.0.2.4, 10.0.0.1", "192.0.2.4, 10.0.0.1, 2001:db8::7"},
      {"", "192.0.2.4", "192.0.2.4"},
  };
  for (const auto& c : cases) {
    auto inner = std::make_shared<RecordingTransport>();
    http::IPForwardingTransport transport(inner);
    http::Request req;
    req.url = "http://127.0.0.1:1/x";
    if (!c.existing.empty()) req.header.Set("X-Forwarded-For", c.existing);
    // Without a stored address the context stays plain, and the header then passes through
    // unchanged, as in the last case.
    req.ctx = c.stored.empty() ? Context() : http::WithClientIP(Context(), c.stored);
    ASSERT_TRUE(transport.RoundTrip(req));
    ASSERT_EQ(inner->seen.size(), 1u);
    EXPECT_EQ(inner->seen[0].header.Values("X-Forwarded-For").size(), c.want.empty() ? 0u : 1u);
    EXPECT_EQ(inner->seen[0].header.Get("X-Forwarded-For"), c.want) << c.stored;
    // The caller's request keeps its fields.
    EXPECT_EQ(req.header.Get("X-Forwarded-For"), c.existing);
  }
}

TEST(HttpClientIP, ExtractionFollowsTheHeaderSettingAndTrust) {
  struct Case {
    std::string setting;
    std::vector<std::string> trusted;
    std::string peer;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;
  } cases[] = {
      // X-Forwarded-For: the first untrusted hop from the right.
      {"x-forwarded-for", {}, "10.0.0.5:5555", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.9"}}, "203.0.113.7"},
      {"x-forwarded-for", {}, "198.51.100.1:5555", {{"X-Forwarded-For", "203.0.113.7, 10.0.0.9"}}, "198.51.100.1"},
      {"x-forwarded-for",
       {},
       "10.0.0.5:1",
       {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-For", "192.168.1.2"}},
       "203.0.113.7"},
      {"x-forwarded-for", {}, "10.0.0.5:1", {{"X-Forwarded-For", "10.1.1.1, 127.0.0.1"}}, "10.1.1.1"},
      {"x-forwarded-for", {}, "10.0.0.5:1", {{"X-Forwarded-For", "garbage, 10.0.0.9"}}, "10.0.0.5"},
      {"x-forwarded-for", {}, "[::1]:1", {{"X-Forwarded-For", "[2001:db8:0:0::1]"}}, "2001:db8::1"},
      {"x-forwarded-for",
       {"203.0.113.0/24"},
       "10.0.0.5:1",
       {{"X-Forwarded-For", "198.51.100.9, 203.0.113.7"}},
       "198.51.100.9"},
      {"x-forwarded-for", {}, "10.0.0.5:1", {}, "10.0.0.5"},
      // X-Real-Ip (also the default): taken only from a trusted peer.
      {"", {}, "127.0.0.1:4000", {{"X-Real-Ip", "[2001:db8::1]"}}, "2001:db8::1"},
      {"", {}, "198.51.100.1:4000", {{"X-Real-Ip", "[2001:db8::1]"}}, "198.51.100.1"},
      {"x-real-ip", {}, "[fd00::1]:4000", {{"X-Real-Ip", "203.0.113.7"}}, "203.0.113.7"},
      {"x-real-ip", {}, "10.0.0.5:4000", {{"X-Real-Ip", "not-an-ip"}}, "10.0.0.5"},
      {"x-real-ip", {"198.51.100.0/24"}, "198.51.100.1:4000", {{"X-Real-Ip", "203.0.113.7"}}, "203.0.113.7"},
      {"X-Real-IP", {}, "127.0.0.1:1", {{"X-Real-Ip", "203.0.113.7"}}, "203.0.113.7"},
      // direct ignores both headers.
      {"direct", {}, "127.0.0.1:4000", {{"X-Real-Ip", "203.0.113.7"}, {"X-Forwarded-For", "203.0.113.8"}}, "127.0.0.1"},
      {"direct", {}, "[2001:db8::5]:4000", {}, "2001:db8::5"},
  };
  for (const auto& c : cases) {
    auto extractor = http::ConfigureIPExtraction(Context(), c.setting, c.trusted);
    http::Header h;
    // Add keeps repeated fields, which the case with two X-Forwarded-For lines needs: they are
    // read as one list, in order.
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    // The extractor's result travels in the context, so the check reads it back the way a later
    // consumer would.
    Context stored = http::StoreClientIP(Context(), extractor, c.peer, h);
    EXPECT_EQ(http::ClientIPFromContext(stored), c.want) << c.setting << " " << c.peer;
  }
}

TEST(HttpClientIP, BadRangesAndSettingsAreLoggedAndSkipped) {
  // Set up before the call whose messages it is meant to catch.
  LogCapture log;
  // The setting is compared with its case, so "X-Real-IP" counts as unknown and falls back to
  // x-real-ip. The bad ranges stand on both sides of a good one, to show that skipping them leaves
  // the good one in force.
  auto extractor = http::ConfigureIPExtraction(Context(), "X-Real-IP", {"bogus", "203.0.113.0/24", "10.0.0.0/33"});
  http::Header h;
  h.Set("X-Real-Ip", "198.51.100.7");
  EXPECT_EQ(extractor("203.0.113.9:1", h), "198.51.100.7");
  EXPECT_EQ(extractor("198.51.100.1:1", h), "198.51.100.1");
  std::string text = log.Text();
  EXPECT_NE(text.find("msg=\"Invalid trusted proxy CIDR, skipping\" cidr=bogus"), std::string::npos) << text;
  EXPECT_NE(text.find("cidr=10.0.0.0/33"), std::string::npos) << text;
  EXPECT_NE(text.find("Unknown ZV_REAL_IP_HEADER value, defaulting to x-real-ip\" configured_value=X-Real-IP"),
            std::string::npos)
      << text;
}

TEST(HttpClientIP, RangesAndAddresses) {
  auto v4 = http::ParseCidr("192.168.0.0/16");
  ASSERT_TRUE(v4);
  EXPECT_TRUE(v4->Contains(*http::ParseIp("192.168.255.1")));
  EXPECT_FALSE(v4->Contains(*http::ParseIp("192.169.0.1")));
  // An IPv4 range never holds an IPv6 address, whatever its bits.
  EXPECT_FALSE(v4->Contains(*http::ParseIp("::1")));
  auto v6 = http::ParseCidr("2001:db8::/32");
  ASSERT_TRUE(v6);
  EXPECT_TRUE(v6->Contains(*http::ParseIp("2001:db8:ffff::1")));
  EXPECT_FALSE(v6->Contains(*http::ParseIp("2001:db9::1")));
  // A prefix length of 0 compares no bits, so every IPv4 address is inside.
  EXPECT_TRUE(http::ParseCidr("0.0.0.0/0")->Contains(*http::ParseIp("8.8.8.8")));
  // In turn: no length, an empty one, one that is no number, lengths past 32 and past 128 bits, an
  // address that does not parse, and a length with a leading zero.
  for (const char* bad : {"10.0.0.0", "10.0.0.0/", "10.0.0.0/x", "10.0.0.0/33", "::/129", "nope/8", "10.0.0.0/08"}) {
    EXPECT_FALSE(http::ParseCidr(bad)) << bad;
  }
  // An IPv4 address mapped into IPv6 is unwrapped, so both spellings of one host print alike.
  EXPECT_EQ(http::ParseIp("::ffff:10.1.2.3")->String(), "10.1.2.3");
  EXPECT_EQ(http::ParseIp("2001:DB8:0:0:0:0:0:1")->String(), "2001:db8::1");
  // A leading zero is refused because some parsers read such a part as octal, which would make the
  // address ambiguous. The address with a zone name after "%" is refused too.
  EXPECT_FALSE(http::ParseIp("01.2.3.4"));
  EXPECT_FALSE(http::ParseIp("fe80::1%eth0"));
}

}  // namespace
