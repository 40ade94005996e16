/*
 * Checks how the client and its transport talk to the service: which headers go to which host, how
 * traces continue, how answers become records, and how refusals become errors. The ApiTest tests
 * point the local environment at a fake service, script its answers with fake.On and read its
 * journal afterwards. Client() builds a client from params as they are at that moment, so a change
 * to params affects later clients and leaves existing ones alone. The plain TEST cases need no
 * service: they work on features, records and the offline account directly.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "client_test_support.hpp"
#include "fake/fake_service.hpp"
#include "platform/api/client.hpp"
#include "platform/api/default_client.hpp"
#include "platform/api/norvanta_transport.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/config/config.hpp"
#include "platform/errors/error.hpp"
#include "platform/http/client_ip.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"
#include "platform/tracing/trace_context.hpp"

using namespace norvanta;
using namespace std::chrono_literals;
using client_test::LogCapture;
using fake::Answer;
using fake::Base;

namespace {

// The "local" environment pointed at the fake service.
class ApiTest : public client_test::LocalEnvironmentTest {
 protected:
  // This value becomes the configured Authorization header, which the tests below expect on
  // requests to the service.
  ApiTest() : LocalEnvironmentTest("Bearer abc") {}
};

// A missing or unreadable traceparent gives an empty context instead of a failure, so callers must
// check for empty ids themselves.
tracing::TraceContext TraceOf(const fake::Request& r) {
  auto tc = tracing::ParseTraceParent(r.Header("traceparent"));
  return tc ? *tc : tracing::TraceContext{};
}

// The account is built from two calls in a fixed order. The list from /user/identity replaces the
// one inside the account, which is why the "stale" entry must be gone. Members the record does not
// know, such as "unknown", are passed over.
TEST_F(ApiTest, UserReadsTheAccountThenItsIdentitiesInOneTrace) {
  fake.On(Base::Api, "GET", "/user",
          Answer::Json(200, R"({"id":7,"UID":"u-1","email":"a@b.c","quota":3,"features":{"esigning":{"can_sign":true}},
                               "identities":[{"uid":"stale"}],"theme":{"name":"dark"},"unknown":1})"));
  fake.On(Base::Api, "GET", "/user/identity",
          Answer::Json(200, R"([{"uid":"i-1","status":"verified","signature_level":"QES"},{"uid":"i-2"}])"));

  auto user = Client()->User(Context());
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->Id, 7);
  EXPECT_EQ(user->UUID, "u-1");  // member names match without regard to case
  EXPECT_EQ(user->Quota, 3);
  ASSERT_TRUE(user->Theme);
  EXPECT_EQ(user->Theme->Name, "dark");
  EXPECT_TRUE(user->Features.Esigning().CanSign);
  ASSERT_EQ(user->Identities.size(), 2u);
  EXPECT_EQ(user->Identities[0].UID, "i-1");
  EXPECT_EQ(user->Identities[0].SignatureLevel, "QES");

  auto got = fake.Requests(Base::Api);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/user");
  EXPECT_EQ(got[1].target, "/user/identity");
  // Collects the parent ids so that a repeated one collapses. Two entries at the end mean that
  // each request had a span of its own.
  std::set<std::string> spans;
  for (const auto& r : got) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.Header("User-Agent"), params.UserAgent);
    EXPECT_EQ(r.Header("Authorization"), "Bearer abc");
    spans.insert(TraceOf(r).ParentID);
  }
  // Pins the literal value, since the header check in the loop compares with params and would
  // accept whatever stands there.
  EXPECT_EQ(params.UserAgent, "uxm-cli/1.13.25");
  // The length also rules out an empty id; without it, two requests lacking the header would pass
  // the equality check that follows.
  EXPECT_EQ(TraceOf(got[0]).TraceID.size(), 32u);
  EXPECT_EQ(TraceOf(got[0]).TraceID, TraceOf(got[1]).TraceID);
  EXPECT_EQ(spans.size(), 2u);
  // A request without a readable traceparent would have added an empty id to the set.
  EXPECT_EQ(spans.count(""), 0u);
}

TEST_F(ApiTest, CallsContinueTheCallersTrace) {
  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, "pong"));
  // Gives the context a trace before the call. The request must then keep the trace id and get a
  // new parent id, whereas the User test starts from a bare context and the client has to begin
  // the trace.
  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  auto mine = tracing::GetTraceContext(*ctx);
  ASSERT_TRUE(Client()->Ping(*ctx));
  auto sent = TraceOf(fake.Requests(Base::Api).at(0));
  EXPECT_EQ(sent.TraceID, mine.TraceID);
  EXPECT_NE(sent.ParentID, mine.ParentID);
}

// The account itself is read successfully, yet the whole call fails with the second request's
// error. Callers do not get an account whose identities are missing.
TEST_F(ApiTest, UserFailsWhenTheIdentitiesFail) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"id":1})"));
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(401, R"({"message":"expired"})"));
  auto user = Client()->User(Context());
  ASSERT_FALSE(user);
  auto api_err = errors::GetApiError(user.error());
  ASSERT_TRUE(api_err);
  EXPECT_EQ(api_err->Code, "unauthorized");
  EXPECT_EQ(api_err->Message, "expired");
  EXPECT_EQ(api_err->StatusCode, 401);
  // The error carries the trace of the failed request.
  EXPECT_EQ(api_err->Trace, TraceOf(fake.Requests(Base::Api, "GET", "/user/identity").at(0)));
}

// A refusal keeps its Retry-After where it is a delay in seconds or an HTTP date, to be passed on
// with its status; anything else is no Retry-After.
TEST_F(ApiTest, ErrorAnswersMapToApiErrorsOrPlainErrors) {
  // The body decides the kind of error. An object, an empty body or null gives an ApiError, while
  // HTML, a list or a "message" that is not a text gives a plain error quoting status and body.
  // The code follows the status, except that a 400 with "invalid jurisdiction" has its own;
  // "invalid language" falls back to unknown_error.
  struct Case {
    int status;
    std::string body;
    std::string code;              // ApiError code; empty: a plain error
    std::string message;           // ApiError message, or the plain error's text
    // "120" and the GMT date are kept exactly as sent. Dropped are the word "soon", the
    // eleven-digit number and the date ending in UTC, which HTTP dates do not allow.
    std::string retry_after = "";  // sent
    std::string kept = "";         // the ApiError's
  } cases[] = {
      {400, R"({"message":"invalid jurisdiction"})", "invalid_jurisdiction", "invalid jurisdiction"},
      {400, R"({"message":"invalid language"})", "unknown_error", "invalid language"},
      {401, "", "unauthorized", ""},
      {404, "", "not_found", ""},
      {409, R"({"error":"x"})", "conflict", ""},
      {418, R"({"Message":"teapot"})", "unknown_error", "teapot"},
      {500, "<html><body>Bad Gateway</body></html>", "",
       "error response from the server status: 500, body: <html><body>Bad Gateway</body></html>"},
      {502, R"(["not","an","object"])", "",
       R"(error response from the server status: 502, body: ["not","an","object"])"},
      {400, R"({"message":42})", "", R"(error response from the server status: 400, body: {"message":42})"},
      {404, "null", "not_found", ""},
      {503, R"({"message":"busy"})", "unknown_error", "busy", "120", "120"},
      {429, R"({"message":"slow"})", "unknown_error", "slow", "Wed, 21 Oct 2026 07:28:00 GMT",
       "Wed, 21 Oct 2026 07:28:00 GMT"},
      {503, R"({"message":"busy"})", "unknown_error", "busy", "soon", ""},
      {503, R"({"message":"busy"})", "unknown_error", "busy", "12345678901", ""},
      {503, R"({"message":"busy"})", "unknown_error", "busy", "Wed, 21 Oct 2026 07:28:00 UTC", ""},
  };
  for (const auto& c : cases) {
    // Removes the previous case's route, so the answer set below is the only one the client can
    // meet.
    fake.ClearRoutes();
    Answer answer{c.status, {}, c.body, 0ms};
    // Added only where the case has a value, so that the other cases are sent without the header
    // rather than with an empty one.
    if (!c.retry_after.empty()) answer.headers.push_back({"Retry-After", c.retry_after});
    fake.On(Base::Api, "GET", "/config", answer);
    auto r = Client()->Config(Context());
    ASSERT_FALSE(r) << c.status;
    auto api_err = errors::GetApiError(r.error());
    if (c.code.empty()) {
      EXPECT_FALSE(api_err) << c.body;
      EXPECT_EQ(r.error().Text(), c.message);
      // The status stands in the error's text, but it cannot be recovered as a number from a plain
      // error.
      EXPECT_EQ(errors::GetStatusCodeFromError(r.error()), -1);
    } else {
      ASSERT_TRUE(api_err) << c.body << " " << r.error().Text();
      EXPECT_EQ(api_err->Code, c.code) << c.body;
      EXPECT_EQ(api_err->Message, c.message) << c.body;
      EXPECT_EQ(api_err->RetryAfter, c.kept) << c.retry_after;
      EXPECT_EQ(errors::GetStatusCodeFromError(r.error()), c.status);
    }
  }
}

// Walks through the policy's forms in turn: absent, complete, with an unreadable date, and with
// dates far from the present.
TEST_F(ApiTest, RemoteConfigAndItsVersionPolicy) {
  // Without client_versions the policy is empty and its lead times are zero; the call does not
  // fail.
  fake.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"shortener_base":"https://s","root_ca_key":"0xabc"})"));
  auto bare = Client()->Config(Context());
  ASSERT_TRUE(bare) << bare.error().Text();
  EXPECT_EQ(bare->RootCAKey, "0xabc");
  EXPECT_TRUE(bare->ClientVersions.Deprecated.empty());
  EXPECT_TRUE(bare->ClientVersions.Minimum.empty());
  EXPECT_EQ(bare->ClientVersions.LeadTimeWarning.count(), 0);

  fake.On(Base::Api, "GET", "/config",
          Answer::Json(200, R"({"client_versions":{"deprecated":{"uxm-cli":"2024-05-01T12:00:00.5+02:00"},
                                "minimum":{"uxm-cli":"1.10.0"},"lead_time_warning":3600000000000,
                                "lead_time_error":60000000000},"eprescription_storage":"store"})"));
  auto full = Client()->Config(Context());
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_EQ(full->EPrescriptionStorage, "store");
  EXPECT_EQ(full->ClientVersions.Deprecated.at("uxm-cli").Format(), "2024-05-01T12:00:00.5+02:00");
  EXPECT_EQ(full->ClientVersions.Minimum.at("uxm-cli"), "1.10.0");
  // Lead times arrive as nanoseconds: 3600000000000 is 3600 seconds, or one hour, and 60000000000
  // is 60 seconds, or one minute.
  EXPECT_EQ(full->ClientVersions.LeadTimeWarning, 1h);
  EXPECT_EQ(full->ClientVersions.LeadTimeError, 1min);

  // One unreadable date fails the whole configuration; the entry is not skipped.
  fake.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"client_versions":{"deprecated":{"x":"yesterday"}}})"));
  EXPECT_FALSE(Client()->Config(Context()));

  // A "never" far in the future stays in the future (and one far in the past in the past),
  // each kept as it was sent.
  fake.On(Base::Api, "GET", "/config",
          Answer::Json(200, R"({"client_versions":{"deprecated":{"late":"9999-12-31T23:59:59Z",
                                "early":"1000-01-01T00:00:00Z"}}})"));
  auto far = Client()->Config(Context());
  ASSERT_TRUE(far) << far.error().Text();
  // Taken once, so that both dates are compared with the same instant.
  const auto now = json::Time::Now();
  const auto& late = far->ClientVersions.Deprecated.at("late");
  const auto& early = far->ClientVersions.Deprecated.at("early");
  EXPECT_TRUE(late.After(now));
  EXPECT_TRUE(early.Before(now));
  // The margin is 24 * 365 * 200 = 1752000 hours, or 73000 days. A signed 64-bit count of
  // nanoseconds reaches about 292 years either side of its epoch, so years 9999 and 1000 would
  // overflow it and could land on the wrong side of now.
  EXPECT_GT(late.instant(), now.instant() + std::chrono::hours(24 * 365 * 200));
  EXPECT_LT(early.instant(), now.instant() - std::chrono::hours(24 * 365 * 200));
  EXPECT_EQ(late.Format(), "9999-12-31T23:59:59Z");
  EXPECT_EQ(early.Format(), "1000-01-01T00:00:00Z");
}

TEST_F(ApiTest, HealthAndPing) {
  fake.On(Base::Api, "GET", "/health",
          Answer::Json(200, R"([{"description":"ok","service_name":"api","status":"up"}])"));
  auto health = Client()->Health(Context());
  ASSERT_TRUE(health) << health.error().Text();
  ASSERT_EQ(health->size(), 1u);
  EXPECT_EQ((*health)[0].ServiceName, "api");

  fake.On(Base::Api, "GET", "/health", Answer::Text(503, "maintenance"));
  health = Client()->Health(Context());
  ASSERT_FALSE(health);
  // Health has its own wording, with no comma after the status, where Config writes "status: 500,
  // body:". Like that plain error it carries no status to recover.
  EXPECT_EQ(health.error().Text(), "error response from the server status: 503 body: maintenance");
  EXPECT_EQ(errors::GetStatusCodeFromError(health.error()), -1);

  // A 200 is not enough; the body has to be a JSON list.
  fake.On(Base::Api, "GET", "/health", Answer::Text(200, "all good"));
  EXPECT_FALSE(Client()->Health(Context()));

  // A list that fails to decode comes with the failure, as far as it was read.
  fake.On(Base::Api, "GET", "/health",
          Answer::Json(200, R"([{"service_name":"api","status":"up"},{"service_name":"db","status":5}])"));
  health = Client()->Health(Context());
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().Text(), "json: HealthStatus.status: expected a text, got the number 5");
  // Gives nullptr when the error is of another kind, so the check below must come before the
  // pointer is used.
  const auto* partial = errors::As<api::HealthDecodeError>(health.error());
  ASSERT_NE(partial, nullptr);
  // The entry that failed is kept as well, with what was read before the failure: its name "db" is
  // there and its status is still empty.
  ASSERT_EQ(partial->Statuses.size(), 2u);
  EXPECT_EQ(partial->Statuses[0].Status, "up");
  EXPECT_EQ(partial->Statuses[1].ServiceName, "db");
  EXPECT_EQ(partial->Statuses[1].Status, "");

  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, " pong\n"));
  auto ping = Client()->Ping(Context());
  ASSERT_TRUE(ping);
  // The body is returned untouched, with its leading space and line break.
  EXPECT_EQ(*ping, " pong\n");
  fake.On(Base::Api, "GET", "/ping", Answer::Status(401));
  ping = Client()->Ping(Context());
  ASSERT_FALSE(ping);
  // Unlike a failed Health, a refused Ping keeps its status.
  EXPECT_EQ(errors::GetStatusCodeFromError(ping.error()), 401);
}

TEST_F(ApiTest, AuthorizationGoesOnlyToTheConfiguredBases) {
  // The service redirects to a host of its choosing: the credential must not follow.
  fake.On(Base::Api, "GET", "/ping", Answer{302, {{"Location", fake.Url(Base::Store) + "/elsewhere"}}, "", 0ms});
  fake.On(Base::Store, "GET", "/elsewhere", Answer::Text(200, "pong"));
  // Success shows that the redirect was followed, since "pong" is served by the second host alone.
  ASSERT_TRUE(Client()->Ping(Context()));
  EXPECT_EQ(fake.Requests(Base::Api).at(0).Header("Authorization"), "Bearer abc");
  auto store = fake.Requests(Base::Store).at(0);
  EXPECT_FALSE(store.HasHeader("Authorization"));
  // The user agent goes to both hosts; the credential stops at the first.
  EXPECT_EQ(store.Header("User-Agent"), "uxm-cli/1.13.25");

  // Same host, other port: another origin.
  auto transport = api::NewNorvantaTransport("ua/1", "Bearer abc", {fake.Url(Base::Api), fake.Url(Base::Partner)});
  http::Client client(http::ClientOptions{transport, 10s, http::RedirectPolicy::kFollow, 0});
  for (Base base : {Base::Api, Base::Partner, Base::Identity}) {
    fake.On(base, "GET", "/probe", Answer::Status(204));
    http::Request r;
    r.url = fake.Url(base) + "/probe";
    ASSERT_TRUE(client.Do(r));
    // The header is expected for the two listed bases and must be missing for Identity.
    EXPECT_EQ(fake.Requests(base, "GET", "/probe").at(0).HasHeader("Authorization"), base != Base::Identity);
  }
}

// The transport treats the caller's headers differently: it overwrites User-Agent, but an
// Authorization already on the request wins over the configured one, even for a listed base.
TEST_F(ApiTest, TheTransportSetsTraceAndUserAgentButKeepsTheRequestsAuthorization) {
  fake.On(Base::Api, "GET", "/r", Answer{302, {{"Location", "/next"}}, "", 0ms});
  auto transport = api::NewNorvantaTransport("ua/1", "Bearer configured", {fake.Url(Base::Api)});
  // The redirect is handed back instead of followed, which leaves a single exchange whose headers
  // can be compared.
  http::Client no_redirect(http::ClientOptions{transport, 10s, http::RedirectPolicy::kReturnRedirect, 0});
  auto ctx = tracing::UpdateTraceContext(Context());
  http::Request r;
  r.url = fake.Url(Base::Api) + "/r";
  r.ctx = *ctx;
  r.header.Set("User-Agent", "caller/9");
  r.header.Set("Authorization", "Bearer own");
  auto resp = no_redirect.Do(r);
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 302);
  auto got = fake.Requests(Base::Api);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer own");
  EXPECT_EQ(got[0].Header("User-Agent"), "ua/1");
  // The transport writes the context's trace as it stands. The new span per call, seen in
  // CallsContinueTheCallersTrace, is not added at this level.
  EXPECT_EQ(got[0].Header("traceparent"), tracing::GetTraceParent(*ctx));
  // An empty user agent is replaced by a default name.
  EXPECT_EQ(api::NewNorvantaTransport("", "", {})->UserAgent(), "norvanta-wasm/unknown");
}

// The exchange is logged with the request's path itself, not its escaped form.
TEST_F(ApiTest, TheTransportLogsThePathDecoded) {
  fake.On(Base::Api, "GET", "*", Answer::Status(204));
  auto transport = api::NewNorvantaTransport("ua/1", "", {});
  http::Client client(http::ClientOptions{transport, 10s, http::RedirectPolicy::kFollow, 0});
  // Has to be in place before the request, which is what writes the log line.
  LogCapture logs;
  http::Request r;
  r.url = fake.Url(Base::Api) + "/files/d%2F1/%C3%A4%40x?q=%2F";
  ASSERT_TRUE(client.Do(r));
  // Decoding is for the log alone. The service must still get the escapes as written, because %2F
  // inside a segment differs from a real slash.
  EXPECT_EQ(fake.Requests(Base::Api).at(0).target, "/files/d%2F1/%C3%A4%40x?q=%2F");
  // In the log %2F reads as a slash, %C3%A4 as its two UTF-8 bytes and %40 as @. The space at the
  // end of the searched text shows that the path stops there, without the query.
  EXPECT_NE(logs.Text().find("path=/files/d/1/\xc3\xa4@x "), std::string::npos) << logs.Text();
}

TEST_F(ApiTest, ClientAddressIsForwardedOnlyWhenAsked) {
  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, "pong"));
  Context ctx = http::WithClientIP(Context(), "198.51.100.1");
  // The context holds an address, but forwarding has not been switched on, so this first request
  // must go without the header.
  ASSERT_TRUE(Client()->Ping(ctx));
  // The next Client() picks this up; no other setting changes between the two calls.
  params.ForwardClientIP = true;
  ASSERT_TRUE(Client()->Ping(ctx));
  auto got = fake.Requests(Base::Api);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_FALSE(got[0].HasHeader("X-Forwarded-For"));
  EXPECT_EQ(got[1].Header("X-Forwarded-For"), "198.51.100.1");
}

// Deriving a client leaves the original as it was: the base has no destination before and after. A
// client with another token keeps that empty destination too.
TEST_F(ApiTest, DerivedClients) {
  auto base = Client();
  EXPECT_TRUE(base->HasAuthHeader());
  // The destination is not reached through the shared interface, so the pointer is cast to the
  // concrete class. A client of another class would give a null pointer here.
  auto destination = [](const std::shared_ptr<api::Client>& c) {
    return std::dynamic_pointer_cast<api::defaultClient>(c)->DestinationURL();
  };
  EXPECT_EQ(destination(base), "");
  // Method 0 selects the API address. Both 1 and 255 select the other one, so an unlisted number
  // is not refused.
  EXPECT_EQ(destination(base->UsingAuthMethod(0)), local.ApiURL);
  EXPECT_EQ(destination(base->UsingAuthMethod(1)), local.JEVApiURL);
  EXPECT_EQ(destination(base->UsingAuthMethod(255)), local.JEVApiURL);
  EXPECT_EQ(destination(base), "");

  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, "pong"));
  auto signer = base->WithAuthToken("Bearer signer-token");
  ASSERT_TRUE(signer->Ping(Context()));
  EXPECT_EQ(fake.Requests(Base::Api).at(0).Header("Authorization"), "Bearer signer-token");
  EXPECT_EQ(destination(signer), "");

  // Affects the clients built from here on. The signer's ping is already in the journal at index
  // 0, hence the index 1 below.
  params.AuthHeader.clear();
  EXPECT_FALSE(Client()->HasAuthHeader());
  ASSERT_TRUE(Client()->Ping(Context()));
  EXPECT_FALSE(fake.Requests(Base::Api).at(1).HasHeader("Authorization"));
}

// The accessors do not fail on unexpected JSON. A value of the wrong type, or a parent that is not
// an object, reads as empty or false.
TEST(ApiFeatures, Accessors) {
  auto features = [](const char* text) { return api::Features{nlohmann::json::parse(text)}; };
  struct Case {
    const char* json;
    std::string archive;
  } archives[] = {
      {R"({"digital_archive":{"shortener_url":"/"}})", "/"},
      {R"({"digital_archive":{"shortener_url":"https://s.example//"}})", "https://s.example/"},
      {R"({"digital_archive":{"shortener_url":"https://s.example"}})", "https://s.example"},
      {R"({"digital_archive":{"shortener_url":7}})", ""},
      {R"({"digital_archive":"https://s.example"})", ""},
      {"null", ""},
  };
  for (const auto& c : archives) EXPECT_EQ(features(c.json).DigitalArchive(), c.archive) << c.json;

  // Only a real true counts. The text "true" and the number 1 read as false, as does pades_sign,
  // which is absent.
  auto e = features(R"({"esigning":{"can_sign":true,"can_certify":"true","qes_signature":1,"pades_certify":true}})")
               .Esigning();
  EXPECT_TRUE(e.CanSign);
  EXPECT_FALSE(e.CanCertify);
  EXPECT_FALSE(e.QESSignature);
  EXPECT_FALSE(e.PAdESSign);
  EXPECT_TRUE(e.PAdESCertify);
  EXPECT_FALSE(features(R"({"esigning":[true]})").PAdESSignEnabled());

  // Each member is judged alone: the number in store_base_url does not spoil the address beside
  // it.
  auto store = features(R"({"document_store":{"download_base_url":"https://d","store_base_url":5}})").DocumentStore();
  EXPECT_EQ(store.DownloadBaseUrl, "https://d");
  EXPECT_EQ(store.StoreBaseUrl, "");
}

// The offline client makes up an account from the configuration, without a request. The document
// store's download address is derived from its base by adding "/document".
TEST(ApiUserClients, TheOfflineAccountComesFromTheEnvironment) {
  auto env = config::GetConfig("local");
  ASSERT_TRUE(env);
  env->DADefaulBaseURL = "https://archive.test";
  auto client = api::NewDefaultValueUserClient(*env);
  auto user = client->User(Context());
  ASSERT_TRUE(user);
  auto e = user->Features.Esigning();
  EXPECT_TRUE(e.CanSign && e.PAdESSign && e.QESSignature);
  EXPECT_FALSE(e.CanCertify || e.PAdESCertify);
  EXPECT_EQ(user->Features.DigitalArchive(), env->ShortenerURL);
  EXPECT_EQ(user->Features.DocumentStore().DownloadBaseUrl, "https://archive.test/document");
  EXPECT_EQ(user->Features.DocumentStore().StoreBaseUrl, "https://archive.test");
  EXPECT_EQ(user->Features.value["digital_archive"]["can_password_protect"], true);
  // A theme is present although its name is empty, and it is written as such below, while unset
  // members such as the id and email are left out.
  ASSERT_TRUE(user->Theme);
  EXPECT_EQ(user->Theme->Name, "");
  EXPECT_EQ(
      api::ToJson(*user).dump(),
      R"({"features":{"digital_archive":{"can_password_protect":true,"shortener_url":"http://localhost:8081/shortener"},)"
      R"("document_store":{"download_base_url":"https://archive.test/document","store_base_url":"https://archive.test"},)"
      R"("esigning":{"can_sign":true,"pades_sign":true,"qes_signature":true}},"theme":{"name":""}})");
  auto ids = client->GetIdentities(Context());
  ASSERT_TRUE(ids);
  // Having no identities is a success with an empty list, not an error.
  EXPECT_TRUE(ids->empty());

  // The bases the run was told to use take the place of the environment's.
  env->ForceDABaseURL = "https://forced-archive.test";
  // The forced values win even though the environment's own are still set, and the download
  // address is derived from the forced base.
  env->ForceShortenerURL = "https://forced-short.test";
  auto forced = api::NewDefaultValueUserClient(*env)->User(Context());
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->Features.DocumentStore().StoreBaseUrl, "https://forced-archive.test");
  EXPECT_EQ(forced->Features.DocumentStore().DownloadBaseUrl, "https://forced-archive.test/document");
  EXPECT_EQ(forced->Features.DigitalArchive(), "https://forced-short.test");
  // Without clearing both, the forced address would hide the ShortenerURL set next.
  env->ForceDABaseURL.clear();
  env->ForceShortenerURL.clear();

  // Writing the account never throws, even for a base that is not valid UTF-8.
  env->ShortenerURL = "https://s.test/\xff";
  auto odd = api::NewDefaultValueUserClient(*env)->User(Context());
  ASSERT_TRUE(odd);
  // Declared outside the check so that the value can still be read after it.
  nlohmann::ordered_json j;
  EXPECT_NO_THROW(j = api::ToJson(*odd));
  // Compares the value itself and does not dump it: the byte 0xff cannot occur in UTF-8, and the
  // JSON library's dump throws on such text by default.
  EXPECT_EQ(j["features"]["digital_archive"]["shortener_url"], "https://s.test/\xff");
}

// This client is made from plain values instead of params, yet it must make the same two calls and
// send its token and user agent with both.
TEST_F(ApiTest, TheApiUserClientLooksUpLikeTheClient) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"id":3})"));
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, R"([{"uid":"i"}])"));
  auto client = api::NewAPIUserClient(local.ApiURL, local.JEVApiURL, "Bearer u", 10s, "uxm-cli/1.13.25");
  auto user = client->User(Context());
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->Id, 3);
  ASSERT_EQ(user->Identities.size(), 1u);
  for (const auto& r : fake.Requests(Base::Api)) {
    EXPECT_EQ(r.Header("Authorization"), "Bearer u");
    EXPECT_EQ(r.Header("User-Agent"), "uxm-cli/1.13.25");
  }
}

TEST(ApiRecords, IdentityJsonLeavesOutOnlyTheOptionalMembers) {
  api::Identity id;
  id.UID = "i<1>";
  id.Email = "a@b.c";
  EXPECT_EQ(api::ToJson(id).dump(),
            R"({"uid":"i<1>","user_uid":"","issuer":"","status":"","verification_url":"","verification_id":"",)"
            R"("evidence_url":"","proof":"","name":"","given_name":"","family_name":"","birthday":"",)"
            R"("email":"a@b.c","identification_method":""})");
  api::Identity back;
  ASSERT_TRUE(api::FromJson(api::ToJson(id), back));
  EXPECT_EQ(back.UID, "i<1>");
  api::User user;
  // Refused are an id that is true or false, features that are not an object, and a record that is
  // not an object at all. A null id is accepted below, into the same user that took part in the
  // failed reads.
  EXPECT_FALSE(api::FromJson(nlohmann::ordered_json::parse(R"({"id":true})"), user));
  EXPECT_FALSE(api::FromJson(nlohmann::ordered_json::parse(R"({"features":[1]})"), user));
  EXPECT_FALSE(api::FromJson(nlohmann::ordered_json::parse(R"([])"), user));
  EXPECT_TRUE(api::FromJson(nlohmann::ordered_json::parse(R"({"id":null,"permissions":["a"]})"), user));
  EXPECT_EQ(user.Permissions, std::vector<std::string>{"a"});
}

// Identifiers whose type the service leaves open read as a number or a text and are written
// back as they came: in the account, its organisations, and a request's signer and requester.
TEST(ApiRecords, OpenIdentifiersKeepWhatTheServiceSent) {
  // Mixes a text, a small number, a null and 18446744073709551615. That last one is the largest
  // unsigned 64-bit value: a signed integer cannot hold it and a double would round it.
  const std::string user_text =
      R"({"id":"usr-1","organizations":[{"id":"org-7f3a","name":"Text"},{"id":7},{"id":18446744073709551615},)"
      R"({"id":null}]})";
  api::User user;
  auto read = api::FromJson(nlohmann::ordered_json::parse(user_text), user);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(user.Id.Text(), "usr-1");
  ASSERT_EQ(user.Organizations.size(), 4u);
  EXPECT_TRUE(user.Organizations[0].ID.IsText());
  EXPECT_EQ(user.Organizations[0].ID.Text(), "org-7f3a");
  EXPECT_EQ(user.Organizations[1].ID.Number(), 7);
  // A null id counts as absent but is still written back as null, as the next check shows.
  EXPECT_TRUE(user.Organizations[3].ID.IsAbsent());
  EXPECT_EQ(api::ToJson(user).dump(), R"({"id":"usr-1","organizations":[{"id":"org-7f3a","name":"Text"},{"id":7},)"
                                      R"({"id":18446744073709551615},{"id":null}]})");

  api::SignatureRequestResponse request;
  read = api::FromJson(
      nlohmann::ordered_json::parse(R"({"id":"sr","signer":{"id":"s-9","uid":"u9"},"requester":{"id":12}})"), request);
  ASSERT_TRUE(read) << read.error().Text();
  EXPECT_EQ(request.Signer.Id.Text(), "s-9");
  EXPECT_EQ(request.Requester.Id.Number(), 12);
  auto written = api::ToJson(request);
  // Members the service did not send stay out, so each person comes back with just the members it
  // had.
  EXPECT_EQ(written["signer"].dump(), R"({"id":"s-9","uid":"u9"})");
  EXPECT_EQ(written["requester"].dump(), R"({"id":12})");

  for (const char* bad : {R"({"organizations":[{"id":true}]})", R"({"organizations":[{"id":{"n":1}}]})"}) {
    // A fresh record for each text, so that nothing read from the first can affect the second.
    api::User refused;
    auto s = api::FromJson(nlohmann::ordered_json::parse(bad), refused);
    ASSERT_FALSE(s) << bad;
    // Compares the beginning only, because the rest names the value found and differs between the
    // two cases.
    EXPECT_TRUE(s.error().Text().starts_with("json: Organization.id: expected a number or a text, got "))
        << s.error().Text();
  }
}

}  // namespace
