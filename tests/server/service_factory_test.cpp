// The per-request clients and Service of the Local API against the fake service: whose
// credentials each call carries, the configuration fetch with the version policy, and the
// answers when no Service can be built.
#include <gtest/gtest.h>

#include "fake/fake_service.hpp"
#include "platform/api/oneshot/client.hpp"
#include "server/server_test_support.hpp"
#include "server/service_factory.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;

// Each test gets a fixture of its own, so recorded requests and replaced answers do not carry
// over. The token values differ by origin (server-T, caller-T, subject-T, granted-T), which lets a
// test read from an Authorization header whose credentials a call used.
class PerRequestClients : public ::testing::Test {
 protected:
  PerRequestClients() : fake({Base::Api, Base::Identity, Base::OneShot}) {
    fake.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"root_ca_key":"root-key","client_versions":{}})"));
    fake.On(Base::OneShot, "GET", "/process/*", Answer::Json(200, R"({"id":"p1"})"));
    fake.On(Base::Api, "GET", "/file/*/verify", Answer::Json(404, "{}"));
    // Password grants and token exchanges both post to this path and get the same token, so a test
    // that must tell them apart looks at the request body.
    fake.On(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token",
            Answer::Json(200, R"({"access_token":"granted-T","expires_in":60})"));
    settings.ActiveConfig.ApiURL = fake.Url(Base::Api);
    settings.ActiveConfig.OneshotApiURL = fake.Url(Base::OneShot);
    settings.ActiveConfig.KeycloakURL = fake.Url(Base::Identity);
    settings.ActiveConfig.KeycloakClientID = "web";
    settings.ActiveConfig.KeycloakRealm = "acme";
    settings.AuthHeader = "Bearer server-T";
    settings.Tenant = "acme";
    settings.UserAgent = "uxm-cli/test";
  }
  std::shared_ptr<const server::ServiceFactory> Factory() {
    auto made = server::ServiceFactory::New(settings);
    EXPECT_TRUE(made) << made.error().Text();
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded above and
    // null is returned.
    return made ? *made : nullptr;
  }
  static std::unique_ptr<server::Request> Caller(std::vector<std::pair<std::string, std::string>> headers) {
    return MakeRequest("POST", "/request/evidence", std::move(headers));
  }
  std::string AuthorizationSeen(Base base, std::string_view path) {
    auto seen = fake.Requests(base, "", path);
    EXPECT_FALSE(seen.empty()) << path;
    return seen.empty() ? "<none>" : seen.back().Header("Authorization");
  }

  fake::FakeService fake;
  operations::RunSettings settings;
};

TEST_F(PerRequestClients, ARequestWithoutAuthorizationActsWithTheServersCredentials) {
  auto factory = Factory();
  auto service = factory->getCmdService(*Caller({}));
  ASSERT_TRUE(service) << service.error().Text();
  EXPECT_EQ(AuthorizationSeen(Base::Api, "/config"), "Bearer server-T");
  // Not just equal credentials: the service uses the factory's start-up client itself.
  EXPECT_EQ(service->apiClient(), factory->StartupApiClient());
}

TEST_F(PerRequestClients, ABearerCallerIsSeenByTheServiceAndVerificationStaysTheServers) {
  auto factory = Factory();
  auto request = Caller({{"Authorization", "Bearer caller-T"}});
  auto service = factory->getCmdService(*request);
  ASSERT_TRUE(service) << service.error().Text();
  EXPECT_EQ(AuthorizationSeen(Base::Api, "/config"), "Bearer caller-T");

  (void)service->apiFetcher()->getOrFetch(request->context(), "0xabc");
  // The fake answers 404 here and the result is dropped above; only the header that was sent
  // matters.
  EXPECT_EQ(AuthorizationSeen(Base::Api, "/file/0xabc/verify"), "Bearer server-T");

  (void)service->oneshotClient()->GetProcess(request->context(), "p1");
  auto oneshot = fake.Requests(Base::OneShot, "GET", "/process/p1");
  ASSERT_EQ(oneshot.size(), 1u);
  EXPECT_FALSE(oneshot[0].HasHeader("Authorization")) << "a bearer value is not sent to the one-shot service";
  // A plain bearer value is used as it came, without asking for a token.
  EXPECT_TRUE(fake.Requests(Base::Identity).empty());
}

TEST_F(PerRequestClients, AOneShotCredentialIsUsedForItsOwnPasswordGrantAndAnOfflineUser) {
  auto factory = Factory();
  // The part before the bar is the user name and the rest the password. The space is there to show
  // the form encoding: "pa ss" has to arrive as "pa+ss".
  auto request = Caller({{"Authorization", "alice|pa ss"}});
  ASSERT_TRUE(server::isOneShotAuth(*request));
  auto service = factory->getCmdService(*request);
  ASSERT_TRUE(service) << service.error().Text();

  auto user = service->userSource()->User(request->context());
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_TRUE(fake.Requests(Base::Api, "GET", "/user*").empty()) << "the user is answered offline";

  (void)service->oneshotClient()->GetProcess(request->context(), "p1");
  auto grants = fake.Requests(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token");
  // Building the service, asking for the user and calling the one-shot service together cost
  // exactly one grant.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_NE(grants[0].body.find("grant_type=password&username=alice&password=pa+ss"), std::string::npos)
      << grants[0].body;
  // The server's own token must not slip into a grant made for the caller.
  EXPECT_EQ(grants[0].body.find("server-T"), std::string::npos);
  EXPECT_EQ(AuthorizationSeen(Base::OneShot, "/process/p1"), "Bearer granted-T");
}

TEST_F(PerRequestClients, AuthorizationParamsLeftOnTheRequestAreExchangedForTheApiClient) {
  auto factory = Factory();
  auto request = Caller({{"Authorization", "Bearer subject-T"}, {"Authorization-Params", "token-exchange"}});
  auto client = factory->getApiClient(*request);
  ASSERT_TRUE(client) << client.error().Text();
  (void)(*client)->Config(request->context());
  EXPECT_EQ(AuthorizationSeen(Base::Api, "/config"), "Bearer granted-T");

  // Replaces the answer set in the fixture, so from here on an exchange is refused.
  fake.On(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token", Answer::Json(401, "{}"));
  // The same request succeeded above. Failing now shows that the exchange runs inside
  // getApiClient(), not at the client's first call, and that the earlier token is not reused.
  EXPECT_FALSE(factory->getApiClient(*request));
}

TEST_F(PerRequestClients, TheServiceOfAnExchangedRequestSeesOnlyTheExchangedBearer) {
  // The real route table and middleware: the exchange happens once, before the handler.
  server::ServerOptions options;
  // Has to be set before NewRouter() below, which builds the routes from these options.
  options.Services = Factory();
  TestServer server(*server::NewRouter(options), options);
  CurlRun run = Curl({"-X", "POST", "-H", "Content-Type: application/json", "-H", "Authorization: Bearer subject-T",
                      "-H", "Authorization-Params: token-exchange", "--data-binary", R"({"request_url":"x"})",
                      server.Url("/request/evidence")});
  // curl exits with 0 for HTTP error statuses too, so this checks only that an answer arrived.
  // What the handler answers is left open; the test is about the calls made to the fake.
  ASSERT_EQ(run.exit, 0) << run.errors;
  // Had the parameters stayed on the request after the middleware, the factory would have
  // exchanged again and there would be two.
  EXPECT_EQ(fake.Requests(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token").size(), 1u);
  auto configs = fake.Requests(Base::Api, "GET", "/config");
  // Counts from the start of the test, so it also shows that making the factory, the router and
  // the server fetches no configuration.
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].Header("Authorization"), "Bearer granted-T");
}

TEST_F(PerRequestClients, AServiceThatCannotBeBuiltIsAnsweredInPlainText) {
  // One answer to the configuration fetch and what the caller is then told. A null body means that
  // no fixed text is expected; the answer is still compared with the error's own text.
  struct Case {
    const char* name;
    Answer config;
    int status;
    const char* body;
  };
  // Only the 401 keeps its status. The unmet minimum version and the 503 both reach the caller as
  // 400.
  const Case cases[] = {
      {"the service refuses the caller", Answer::Json(401, R"({"message":"no"})"), 401, nullptr},
      {"the version is refused", Answer::Json(200, R"({"client_versions":{"minimum":{"norvanta-cli":">=99.0.0"}}})"),
       400, "CLI version not supported"},
      {"the service fails", Answer::Json(503, R"({"message":"down"})"), 400, nullptr},
  };
  auto factory = Factory();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous case's answer while the factory stays the same, so every case relies
    // on getCmdService() fetching the configuration anew.
    fake.On(Base::Api, "GET", "/config", c.config);
    auto request = Caller({{"Authorization", "Bearer caller-T"}});
    auto service = factory->getCmdService(*request);
    ASSERT_FALSE(service);
    // Declared before the response, so it is destroyed after it; the response's sink refers to it.
    Captured answer;
    auto response = CaptureResponse(answer);
    ASSERT_TRUE(server::handleCmdInitError(*request, *response, service.error()));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header.Get("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(answer.body, service.error().Text());
    if (c.body) {
      EXPECT_EQ(answer.body, c.body);
    }
  }
}

}  // namespace
}  // namespace norvanta::server_test
