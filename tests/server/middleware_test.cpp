// The middleware chain over a real listener: crash recovery, the Authorization-Params exchange
// against the fake identity server, and the caller's address.
#include <gtest/gtest.h>

#include <stdexcept>

#include "fake/fake_service.hpp"
#include "platform/api/client.hpp"
#include "platform/http/client_ip.hpp"
#include "server/answer.hpp"
#include "server/server_test_support.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;
using server::Request;
using server::Response;

// Sends curl requests through the middleware and judges it by the answers, the captured log and
// the calls the fake identity service recorded. Several handlers echo what they were given, so the
// body shows what the middleware passed on; the recovery handlers throw instead, and the body
// shows how the failure was rendered. The exchange tests share a fixture whose API client points
// at the fake, and those that need a token reply set it before sending. A log capture has to be in
// place before the requests whose records it is to hold.
TEST(Recovery, AFailureInsideAHandlerIsAnsweredAndTheServerGoesOn) {
  server::Router router;
  router.Add("GET", "/boom", [](Request&, Response&) -> Status { throw std::runtime_error("index <7> out of range"); });
  router.Add("GET", "/fine", [](Request&, Response& res) { return server::Text(res, 200, "fine"); });
  LogCapture log;
  TestServer server(std::move(router));

  // The second round shows that a failure leaves the server able both to serve normally and to
  // recover again.
  for (int i = 0; i < 2; ++i) {
    CurlRun boom = Curl({server.Url("/boom")});
    ASSERT_EQ(boom.exit, 0) << boom.errors;
    EXPECT_EQ(boom.status, 500);
    EXPECT_EQ(boom.body, "\"An unexpected error occurred: index \\u003c7\\u003e out of range\"\n");
    EXPECT_FALSE(boom.Header("traceparent").empty());
    CurlRun fine = Curl({server.Url("/fine")});
    EXPECT_EQ(fine.status, 200);
    EXPECT_EQ(fine.body, "fine");
  }
  EXPECT_NE(log.Text().find("An unexpected error occurred: index <7> out of range"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("To investigate the error stacktrace start the server with a higher verbosity level"),
            std::string::npos);
}

TEST(Recovery, WithVerbosityTheStackGoesToStandardErrorInsteadOfTheHint) {
  server::Router router;
  // An int has no what() to quote, so the answer falls back to "unknown failure".
  router.Add("GET", "/boom", [](Request&, Response&) -> Status { throw 42; });
  server::ServerOptions options;
  options.Verbosity = 1;
  LogCapture log;
  TestServer server(std::move(router), options);
  ::testing::internal::CaptureStderr();
  CurlRun boom = Curl({server.Url("/boom")});
  // This ends the capture, so it has to follow the request; the stack is expected to be written by
  // the time curl has its answer.
  const std::string stack = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body, "\"An unexpected error occurred: unknown failure\"\n");
  EXPECT_FALSE(stack.empty());
  EXPECT_EQ(log.Text().find("To investigate"), std::string::npos) << log.Text();
}

// A server whose API client reaches the fake for both the API and the identity addresses, with
// tenant "acme". Members are destroyed in reverse order, so the server goes before the fake it
// calls.
class AuthorizationExchange : public ::testing::Test {
 protected:
  AuthorizationExchange() : fake({Base::Api, Base::Identity}) {
    api::ClientParams params;
    params.BaseURL = fake.Url(Base::Api);
    params.KeycloakURL = fake.Url(Base::Identity);
    params.Tenant = "acme";
    // Has to be set before the server is built from these options at the end of the constructor.
    options.StartupApiClient = api::NewClient(params);

    // A name before :: is looked up only among namespaces and types, so this finds the namespace
    // despite the member called server.
    server::Router router;
    // Every path answers the Authorization values its handler sees.
    for (const char* path : {"/sign", "/health", "/ping", "/ePrescription/create", "/healthz"}) {
      router.Add("POST", path, [](Request& req, Response& res) {
        return server::Text(res, 200,
                            "auth=" + req.Header("Authorization") + " params=" + req.Header("Authorization-Params"));
      });
    }
    server = std::make_unique<TestServer>(std::move(router), options);
  }

  // The wildcard matches whatever realm was called, so an empty result means no token request for
  // any tenant, not just none for "acme".
  std::vector<fake::Request> Exchanges() const {
    return fake.Requests(Base::Identity, "POST", "/realms/*/protocol/openid-connect/token");
  }

  fake::FakeService fake;
  server::ServerOptions options;
  std::unique_ptr<TestServer> server;
};

TEST_F(AuthorizationExchange, TheParamsAreExchangedOnceAndTheHandlerSeesOnlyTheResult) {
  fake.On(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token",
          Answer::Json(200, R"({"access_token":"exchanged-T","expires_in":60})"));
  CurlRun run = Curl({"-X", "POST", "-H", "Authorization: Bearer caller-subject", "-H",
                      "Authorization-Params: token-exchange;provider=idp", server->Url("/sign")});
  ASSERT_EQ(run.exit, 0) << run.errors;
  EXPECT_EQ(run.status, 200);
  // The exchanged token has replaced the caller's, and the empty params value shows that the
  // second header was removed before the handler ran.
  EXPECT_EQ(run.body, "auth=Bearer exchanged-T params=");
  auto exchanges = Exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  // The subject token is the caller's credential without its "Bearer " prefix; the provider named
  // in the params travels as subject_issuer.
  EXPECT_NE(exchanges[0].body.find("subject_token=caller-subject"), std::string::npos) << exchanges[0].body;
  EXPECT_NE(exchanges[0].body.find("subject_issuer=idp"), std::string::npos);
  // The exchange carries the request's trace.
  EXPECT_EQ(exchanges[0].Header("traceparent").substr(0, 35), run.Header("traceparent").substr(0, 35));
}

TEST_F(AuthorizationExchange, RefusalsAnswer401WithoutRunningTheHandler) {
  fake.On(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token", Answer::Json(401, "{}"));
  LogCapture log;
  struct Case {
    std::vector<std::string> headers;
    std::string body;
  };
  // Each row fails at a different point: no Authorization at all, a refusal by the identity
  // service, and a credential that is rejected before it is sent.
  const std::vector<Case> cases = {
      {{"Authorization-Params: token-exchange"}, "\"Authorization-Params requires an Authorization header\"\n"},
      {{"Authorization: Bearer caller", "Authorization-Params: token-exchange"}, "\"unexpected status code: 401\"\n"},
      {{"Authorization: caller|password", "Authorization-Params: token-exchange"}, "\"invalid auth header\"\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"-X", "POST"};
    for (const auto& h : c.headers) args.insert(args.end(), {"-H", h});
    args.push_back(server->Url("/sign"));
    CurlRun run = Curl(args);
    EXPECT_EQ(run.status, 401) << c.body;
    EXPECT_EQ(run.body, c.body);
    EXPECT_EQ(run.Header("Content-Type"), "application/json");
  }
  // Only the second row reaches the identity service; the other two are refused without a call.
  EXPECT_EQ(Exchanges().size(), 1u);
  EXPECT_NE(log.Text().find("Received Authorization-Params without an Authorization header"), std::string::npos);
  EXPECT_NE(log.Text().find("Failed to login"), std::string::npos);
}

// A client that keeps sending Authorization-Params without Authorization gets its 401 every
// time, but the log hears of it once a minute, as an error.
TEST_F(AuthorizationExchange, RepeatedMissingAuthorizationIsLoggedOnce) {
  LogCapture log;
  for (int i = 0; i < 5; ++i) {
    CurlRun run = Curl({"-X", "POST", "-H", "Authorization-Params: token-exchange", server->Url("/sign")});
    EXPECT_EQ(run.status, 401);
  }
  const std::string text = log.Text();
  const std::string message = "Received Authorization-Params without an Authorization header";
  const auto first = text.find(message);
  ASSERT_NE(first, std::string::npos) << text;
  // Searching from one past the first match finds a second record if there is one.
  EXPECT_EQ(text.find(message, first + 1), std::string::npos) << text;
  // The level is printed ahead of the message, so the search goes back to the newline before it;
  // npos means the message stands in the first line.
  const std::size_t line = text.rfind('\n', first);
  const std::string record = text.substr(line == std::string::npos ? 0 : line + 1, first);
  EXPECT_NE(record.find("level=ERROR"), std::string::npos) << record;
  EXPECT_TRUE(Exchanges().empty());
}

TEST_F(AuthorizationExchange, HealthPingAndPrescriptionPathsPassTheHeadersOnUnchanged) {
  for (const char* path : {"/health", "/ping", "/ePrescription/create", "/healthz"}) {
    CurlRun run = Curl({"-X", "POST", "-H", "Authorization-Params: token-exchange", server->Url(path)});
    // "/healthz" is the counterexample: sharing the letters of "/health" does not exempt a path,
    // while "/ePrescription/create" is exempt with a further segment. The string_view makes this a
    // comparison of text rather than of pointers.
    const bool skipped = std::string_view(path) != "/healthz";
    EXPECT_EQ(run.status, skipped ? 200 : 401) << path;
    if (skipped) {
      // Had the middleware acted, the missing Authorization would have given a 401; instead the
      // params header arrives as sent.
      EXPECT_EQ(run.body, "auth= params=token-exchange") << path;
    }
  }
  EXPECT_TRUE(Exchanges().empty());
}

TEST(ClientAddress, TheCallersAddressComesFromTheTrustedProxyHeader) {
  server::Router router;
  router.Add("GET", "/whoami", [](Request& req, Response& res) {
    return server::Text(res, 200, http::ClientIPFromContext(req.context()));
  });
  server::ServerOptions options;
  options.ForwardClientIP = true;
  // Written in lower case while curl sends "X-Real-Ip", so the lookup has to ignore case.
  options.RealIPHeader = "x-real-ip";
  TestServer server(std::move(router), options);
  // Without the header, the address is that of the connection itself, here loopback.
  EXPECT_EQ(Curl({server.Url("/whoami")}).body, "127.0.0.1");
  EXPECT_EQ(Curl({"-H", "X-Real-Ip: 203.0.113.7", server.Url("/whoami")}).body, "203.0.113.7");

  server::Router plain;
  plain.Add("GET", "/whoami", [](Request& req, Response& res) {
    // The brackets make an empty address visible as "[]". With forwarding left at its default,
    // neither the header nor the connection's address reaches the context.
    return server::Text(res, 200, "[" + http::ClientIPFromContext(req.context()) + "]");
  });
  TestServer off(std::move(plain));
  EXPECT_EQ(Curl({"-H", "X-Real-Ip: 203.0.113.7", off.Url("/whoami")}).body, "[]");
}

}  // namespace
}  // namespace norvanta::server_test
