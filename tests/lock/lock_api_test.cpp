// The earlier document API's client: short-link resolution, the lock request, the headers its
// transport writes and the mapping of error answers.
#include <regex>

#include "lock/api/add_header_transport.hpp"
#include "lock/errors/error.hpp"
#include "lock_test_support.hpp"
#include "platform/docapi/model.hpp"
#include "platform/errors/error.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::lock_test {
namespace {

// Version, 32-digit trace id, 16-digit span id, and flags 00, which means not sampled.
const std::regex kFreshTraceparent("00-[0-9a-f]{32}-[0-9a-f]{16}-00");

// The header is added even when location is empty, which lets LockAnswersAreReadOrRefused tell an
// empty Location from a missing one.
Answer WithLocation(int status, std::string location, std::string json_body = "") {
  Answer a = json_body.empty() ? Answer::Status(status) : Answer::Json(status, std::move(json_body));
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

// want is compared for results and plain errors only, so rows that expect an ApiError leave it
// empty and give want_status instead.
struct ResolveCase {
  const char* name;
  Answer answer;
  std::string want;      // the resolved link, or the error's text
  int want_status = -1;  // of the earlier module's ApiError, -1 for a result or a plain error
  bool want_error = false;
};

TEST_F(LockTest, ResolvesShortLinksByTheirAnswer) {
  const std::string asked = ShortLink("/s/abc");
  // A redirect gives the unescaped "file" parameter of its Location, or the asked link when there
  // is none. 200, and 401 or 403 without Location, also give the asked link. The 404 rows are
  // errors, and so are 400 and 503 although their Location has a file: a JSON body makes an
  // ApiError, while an empty or text body makes a plain error quoting status and body.
  const std::vector<ResolveCase> cases = {
      {"redirect with an escaped file link",
       WithLocation(302, "https://landing.example/v?file=https%3A%2F%2Fda.example%2Fstorage%2Fdoc-1%3Fv%3D2"),
       "https://da.example/storage/doc-1?v=2"},
      {"redirect without file", WithLocation(301, "https://landing.example/v?other=1"), asked},
      {"relative redirect with file", WithLocation(307, "/landing?file=https%3A%2F%2Fda.example%2Fd"),
       "https://da.example/d"},
      {"200", Answer::Json(200, "{}"), asked},
      {"403 without Location", Answer::Json(403, R"({"message":"no"})"), asked},
      {"401 without Location, empty body", Answer::Status(401), asked},
      {"404 with a JSON body", Answer::Json(404, R"({"message":"unknown link"})"), "", 404, true},
      {"404 with an empty body", Answer::Status(404), "error response from the server status: 404, body: ", -1, true},
      {"404 with a text body", Answer::Text(404, "gone"), "error response from the server status: 404, body: gone", -1,
       true},
      {"503 with Location", WithLocation(503, "https://landing.example/v?file=x", R"({"message":"down"})"), "", 503,
       true},
      {"400 with Location", WithLocation(400, "https://landing.example/v?file=x", R"({"message":"bad"})"), "", 400,
       true},
      {"unreadable Location", WithLocation(302, "%zz"), "parse \"%zz\": invalid URL escape \"%zz\"", -1, true},
  };
  auto client = NewClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row registers the same route again, so the loop counts on the newest registration being
    // the one that answers.
    fake.On(Base::ShortLinks, "GET", "/s/abc", c.answer);
    auto got = client->TryResolveShortenedURL(ctx, asked);
    if (!c.want_error) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
      continue;
    }
    ASSERT_FALSE(got);
    // A plain error yields -1, the default of want_status, so this line also checks that such rows
    // did not produce an ApiError.
    EXPECT_EQ(lock::errors::GetStatusCodeFromError(got.error()), c.want_status);
    if (c.want_status < 0) {
      EXPECT_EQ(got.error().Text(), c.want);
    } else {
      // The earlier module's own type, carrying the fresh trace of the resolution.
      auto api = lock::errors::GetApiError(got.error());
      ASSERT_TRUE(api);
      EXPECT_TRUE(std::regex_match(api->Trace.String(), kFreshTraceparent)) << api->Trace.String();
      // The two modules have separate ApiError types, and a lookup for the other one must not pick
      // this error up.
      EXPECT_EQ(norvanta::errors::GetApiError(got.error()), std::nullopt);
    }
  }
}

// The code follows from the status, except for 400, where the exact message decides: "invalid
// jurisdiction" has a code of its own, and the capitalised spelling falls to unknown_error.
TEST_F(LockTest, ErrorAnswersMapToCodes) {
  struct Case {
    int status;
    std::string message;
    std::string code;
  } cases[] = {
      {400, "invalid jurisdiction", "invalid_jurisdiction"},
      {400, "Invalid jurisdiction", "unknown_error"},
      {401, "x", "unauthorized"},
      {404, "x", "not_found"},
      {409, "locked", "conflict"},
      {500, "x", "unknown_error"},
  };
  auto client = NewClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    fake.On(Base::Api, "POST", "/lock/storage/doc-1/write",
            Answer::Json(c.status, R"({"message":")" + c.message + R"("})"));
    auto got = client->AcquireDocumentLock(ctx, "storage", "doc-1");
    ASSERT_FALSE(got);
    auto api = lock::errors::GetApiError(got.error());
    ASSERT_TRUE(api) << got.error().Text();
    EXPECT_EQ(api->Code, c.code);
    // For the 404 row the full text checked next is "<> not_found: x status=404"; the brackets are
    // where a trace would stand.
    EXPECT_EQ(api->Message, c.message);
    // The lock request carries the caller's context, which holds no trace of the older kind.
    EXPECT_EQ(got.error().Text(), "<> " + c.code + ": " + c.message + " status=" + std::to_string(c.status));
  }
}

// Missing fields read as empty or 0 and unknown ones such as "x" are ignored, but a field of the
// wrong type or an empty body is refused. Redirect statuses with no usable Location are errors
// that name the status.
TEST_F(LockTest, LockAnswersAreReadOrRefused) {
  struct Case {
    const char* name;
    Answer answer;
    bool ok;
    std::string token;
    std::int64_t expires = 0;
    std::int64_t issued = 0;
    std::string error_part;
  } cases[] = {
      {"granted", Answer::Json(200, R"({"access_token":"t1","expires_at":1060,"issued_at":1000,"x":1})"), true, "t1",
       1060, 1000, ""},
      {"empty object", Answer::Json(200, "{}"), true, "", 0, 0, ""},
      {"expiry as text", Answer::Json(200, R"({"expires_at":"1060"})"), false, "", 0, 0, "expires_at"},
      {"empty body", Answer::Status(200), false, "", 0, 0, ""},
      {"redirect without Location", Answer::Status(304), false, "", 0, 0, "status 304"},
      {"redirect answer with an empty Location", WithLocation(302, ""), false, "", 0, 0, "status 302"},
  };
  auto client = NewClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.On(Base::Api, "POST", "/lock/storage/doc-1/write", c.answer);
    auto got = client->AcquireDocumentLock(ctx, "storage", "doc-1");
    if (!c.ok) {
      ASSERT_FALSE(got);
      // An empty error_part is found in any text, so the empty body row checks only that the call
      // fails.
      EXPECT_NE(got.error().Text().find(c.error_part), std::string::npos) << got.error().Text();
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->AccessToken, c.token);
    EXPECT_EQ(got->ExpiresAt, c.expires);
    EXPECT_EQ(got->IssuedAt, c.issued);
  }
}

// Slash, question mark and hash in the identifier are escaped so that it cannot add segments, a
// query or a fragment. An empty one leaves two slashes in a row. "." and ".." hold nothing to
// escape, yet URL normalisation would drop them or climb a segment, so the client refuses them.
TEST_F(LockTest, LockIdentifierIsOneSegmentAndDotSegmentsAreRefused) {
  fake.On(Base::Api, "POST", "/lock/*", Answer::Json(200, "{}"));
  auto client = NewClient();
  ASSERT_TRUE(client->AcquireDocumentLock(ctx, "storage", "a/b?c#d"));
  ASSERT_TRUE(client->AcquireDocumentLock(ctx, "storage", ""));
  auto requests = LockRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/lock/storage/a%2Fb%3Fc%23d/write");
  EXPECT_EQ(requests[1].target, "/lock/storage//write");

  for (const char* id : {".", ".."}) {
    auto got = client->AcquireDocumentLock(ctx, "storage", id);
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().Text().find(std::string("\"") + id + "\""), std::string::npos) << got.error().Text();
  }
  // The count is still 2, so the refusals came before anything was sent.
  EXPECT_EQ(LockRequests().size(), 2u);
}

TEST_F(LockTest, HeadersOfLockAndResolutionRequests) {
  fake.On(Base::Api, "POST", "/lock/*", Answer::Json(200, "{}"));
  fake.On(Base::Api, "GET", "/s/*", Answer::Json(200, "{}"));
  fake.On(Base::ShortLinks, "GET", "/s/*", Answer::Json(200, "{}"));
  auto client = NewClient();
  ASSERT_TRUE(client->AcquireDocumentLock(ctx, "storage", "doc-1"));
  // The fragment must stay with the client: the target checked below is "/s/one" alone.
  ASSERT_TRUE(client->TryResolveShortenedURL(ctx, ShortLink("/s/one#key-material")));
  ASSERT_TRUE(client->TryResolveShortenedURL(ctx, ShortLink("/s/two")));
  ASSERT_TRUE(client->TryResolveShortenedURL(ctx, fake.Url(Base::Api) + "/s/own"));

  auto lock = LockRequests();
  ASSERT_EQ(lock.size(), 1u);
  EXPECT_EQ(lock[0].Header("User-Agent"), "norvanta-wasm/unknown");
  EXPECT_EQ(lock[0].Header("Authorization"), "Bearer conf");
  EXPECT_FALSE(lock[0].HasHeader("traceparent"));
  EXPECT_EQ(lock[0].body, "");

  // Links on another host than the API base: no Authorization; each resolution a new trace.
  auto foreign = fake.Requests(Base::ShortLinks);
  ASSERT_EQ(foreign.size(), 2u);
  EXPECT_EQ(foreign[0].target, "/s/one");
  for (const auto& r : foreign) {
    EXPECT_FALSE(r.HasHeader("Authorization"));
    EXPECT_EQ(r.Header("User-Agent"), "norvanta-wasm/unknown");
    EXPECT_TRUE(std::regex_match(r.Header("traceparent"), kFreshTraceparent)) << r.Header("traceparent");
  }
  // Skips "00-" and compares the 32 digits of the trace id, since a new span id alone would also
  // make the whole headers differ.
  EXPECT_NE(foreign[0].Header("traceparent").substr(3, 32), foreign[1].Header("traceparent").substr(3, 32));

  // A link on the API base's own host is resolved with the configured value.
  auto own = fake.Requests(Base::Api, "GET", "/s/own");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].Header("Authorization"), "Bearer conf");
}

TEST_F(LockTest, EmptyConfiguredAuthorizationIsSentEmpty) {
  fake.On(Base::Api, "POST", "/lock/*", Answer::Json(200, "{}"));
  ASSERT_TRUE(NewClient("")->AcquireDocumentLock(ctx, "storage", "doc-1"));
  auto lock = LockRequests();
  ASSERT_EQ(lock.size(), 1u);
  // HasHeader tells a header sent empty from one left out, which the value alone may not show.
  EXPECT_TRUE(lock[0].HasHeader("Authorization"));
  EXPECT_EQ(lock[0].Header("Authorization"), "");
}

// Records the request it is given and answers 200.
class RecordingTransport final : public http::Transport {
 public:
  Result<http::Response> RoundTrip(http::Request& request) override {
    // A copy of the request as it arrives here, after the outer transport changed it; each call
    // overwrites the last.
    seen = request;
    http::Response r;
    r.status = 200;
    return r;
  }
  http::Request seen;
};

// The configured value goes only to the listed origins, compared by scheme, host and port. Port
// 443 equals https without a port; plain http, port 8443 and a host that merely begins with
// "api.example" are other origins and get nothing. A request's own Authorization wins.
TEST(LockTransport, KeepsTheRequestsOwnAuthorizationAndReplacesTheUserAgent) {
  auto inner = std::make_shared<RecordingTransport>();
  lock::api::addHeaderTransport transport(inner, "Bearer conf", {"https://api.example", "https://s.example"});
  struct Case {
    std::string url;
    std::string own;
    std::string want;
  } cases[] = {
      {"https://api.example/lock/x", "Bearer own", "Bearer own"},
      {"https://api.example/lock/x", "", "Bearer conf"},
      {"https://api.example:443/lock/x", "", "Bearer conf"},
      {"http://api.example/lock/x", "", ""},
      {"https://api.example:8443/lock/x", "", ""},
      {"https://api.example.evil/lock/x", "", ""},
      {"https://s.example/abc", "", "Bearer conf"},
      {"https://other.example/abc", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    http::Request request;
    request.url = c.url;
    // Set beforehand on each row, so the single value expected below shows a replacement and not a
    // second header added beside it.
    request.header.Set("User-Agent", "other/1");
    if (!c.own.empty()) request.header.Set("Authorization", c.own);
    ASSERT_TRUE(transport.RoundTrip(request));
    EXPECT_EQ(inner->seen.header.Get("Authorization"), c.want);
    EXPECT_EQ(inner->seen.header.Values("User-Agent"), std::vector<std::string>{"norvanta-wasm/unknown"});
  }
}

}  // namespace
}  // namespace norvanta::lock_test
