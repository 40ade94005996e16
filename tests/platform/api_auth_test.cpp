/*
 * Exercises login and credential conversion against a fake identity service. Tests script answers
 * with fake.On, log in through the API client, the free login functions or keycloakClient, and
 * then check the resulting header value and the requests the fake recorded. A route has to be set
 * before the call that needs it, and changes to params come before the client is built from them.
 * The journal keeps growing across calls, so a test that counts requests per case clears it first.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "client_test_support.hpp"
#include "fake/fake_service.hpp"
#include "platform/api/client.hpp"
#include "platform/authentication/keycloak_client.hpp"
#include "platform/config/config.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_handler.hpp"
#include "platform/tracing/trace_context.hpp"

using namespace norvanta;
using namespace std::chrono_literals;
using client_test::LogCapture;
using fake::Answer;
using fake::Base;

namespace {

// The star stands for the realm segment, so one route serves /realms/acme/... as well as
// /realms/other/.... Tests that care which realm was used compare the recorded target instead.
constexpr std::string_view kTokenPath = "/realms/*/protocol/openid-connect/token";

class ApiAuthTest : public client_test::LocalEnvironmentTest {
 protected:
  ApiAuthTest() : LocalEnvironmentTest("Bearer presented") {}

  // Narrows the journal to POSTs on the token path, so size checks count grants and exchanges and
  // leave other traffic out.
  std::vector<fake::Request> TokenRequests() { return fake.Requests(Base::Identity, "POST", kTokenPath); }
};

// The text before the first semicolon of the parameters selects the login type, and the header
// must be exactly "Bearer", one space and one token. The scheme is case-sensitive and a doubled
// space is an error. An api-key login yields the bare token "t" without the scheme.
TEST_F(ApiAuthTest, LoginRejectsMalformedInputBeforeAnyCall) {
  struct Case {
    std::string auth, params, want;  // want: the token, or "!" and the error text
  } cases[] = {
      {"Bearer t", "api-key;k", "t"},
      {"Bearer t", "api-key", "!malformed api-key token"},
      {"Bearer t", "api-key;a;b", "!malformed api-key token"},
      {"bearer t", "api-key;k", "!invalid auth header"},
      {"Bearer  t", "api-key;k", "!invalid auth header"},
      {"Bearer", "api-key;k", "!invalid auth header"},
      {"Bearer t x", "api-key;k", "!invalid auth header"},
      {"Basic t", "api-key;k", "!invalid auth header"},
      {"Bearer t", "oauth;x", "!invalid token type: oauth"},
      {"Bearer t", "", "!invalid token type: "},
      {"Bearer t", "token-exchange;type=SAML", "!invalid token type: SAML"},
      {"Bearer t", "token-exchange;tenant", "!invalid token-exchange"},
      {"Bearer t", "token-exchange;tenant=a=b", "!invalid token-exchange"},
      {"Bearer t", "token-exchange;", "!invalid token-exchange"},
  };
  for (const auto& c : cases) {
    auto r = Client()->Login(Context(), c.params, c.auth);
    if (c.want.starts_with("!")) {
      ASSERT_FALSE(r) << c.auth << " " << c.params;
      EXPECT_EQ(r.error().Text(), c.want.substr(1)) << c.auth << " " << c.params;
    } else {
      ASSERT_TRUE(r) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
  // The journal is not cleared inside the loop, so one request from any of the cases, including
  // the malformed token-exchange ones, would show up here.
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(ApiAuthTest, TokenExchangeSendsTheSortedFormToTheTenantsRealm) {
  // Without further parameters the realm, client_id, client_secret and subject_issuer all come out
  // as "acme" in this environment.
  fake.On(Base::Identity, "POST", std::string(kTokenPath),
          Answer::Json(200, R"({"access_token":"X","expires_in":60})"));
  // The trace is created before the login so that the expected traceparent can be computed from
  // the same context. A client that opened a trace of its own would send a different value.
  auto ctx = tracing::UpdateTraceContext(Context());
  auto r = Client()->Login(*ctx, "token-exchange", "Bearer presented");
  ASSERT_TRUE(r) << r.error().Text();
  // The access_token "X" comes back with the scheme in front, ready to use as an Authorization
  // value. An api-key login returns its token bare.
  EXPECT_EQ(*r, "Bearer X");
  auto got = TokenRequests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/realms/acme/protocol/openid-connect/token");
  // Comparing the whole string pins the key order and the encoding together: colons become %3A and
  // the spaces in the scope become plus signs. The subject token is the presented header without
  // its "Bearer " prefix.
  EXPECT_EQ(got[0].body,
            "client_id=acme&client_secret=acme"
            "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Atoken-exchange"
            "&requested_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Aaccess_token"
            "&scope=openid+email+profile&subject_issuer=acme&subject_token=presented"
            "&subject_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Ajwt");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(got[0].Header("Accept"), "application/json");
  EXPECT_EQ(got[0].Header("User-Agent"), "uxm-cli/1.13.25");
  // The caller's trace, unchanged, and no Authorization of the client's own.
  EXPECT_EQ(got[0].Header("traceparent"), tracing::GetTraceParent(*ctx));
  EXPECT_FALSE(got[0].HasHeader("Authorization"));
}

// The exchange's form carries the client secret and the subject token: a redirect to another
// origin is refused, and that origin never sees them.
TEST_F(ApiAuthTest, TokenExchangeIsNeverRedirectedToAnotherOrigin) {
  fake::FakeService elsewhere({Base::Identity});
  // The second service would hand out a valid token for any request. If the redirect were
  // followed, the login would succeed, so the failure below can only come from the refusal.
  elsewhere.On(Base::Identity, "*", "*", Answer::Json(200, R"({"access_token":"X"})"));
  // These two statuses tell a client to repeat the request with the same method and body, which
  // here would resend the whole form.
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    fake.On(Base::Identity, "POST", std::string(kTokenPath),
            Answer{status, {{"Location", elsewhere.Url(Base::Identity) + "/token"}}, "", {}});
    auto r = Client()->Login(Context(), "token-exchange", "Bearer presented");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find("redirect to another origin refused"), std::string::npos) << r.error().Text();
  }
  EXPECT_TRUE(elsewhere.Journal().empty());
}

// An explicit parameter wins over the configured default, and the tenant fills what is left. In
// the second case the empty provider gives way to tenant=other, so the issuer is "other" and not
// "default-issuer". In the third an explicitly empty client_id falls back to "acme", not to
// "default-client", the unknown x=y is ignored, and the later of two providers, p2, wins.
TEST_F(ApiAuthTest, TokenExchangeParametersAndDefaults) {
  fake.On(Base::Identity, "POST", std::string(kTokenPath), Answer::Json(200, R"({"access_token":"X"})"));
  params.DefaultTokenIssuer = "default-issuer";
  params.ClientID = "default-client";
  params.ClientSecret = "default-secret";
  struct Case {
    std::string params, target;
    std::vector<std::string> inBody;
  } cases[] = {
      {"token-exchange",
       "/realms/acme/protocol/openid-connect/token",
       {"client_id=default-client", "client_secret=default-secret", "subject_issuer=default-issuer"}},
      {"token-exchange;type=JWT;tenant=other;provider=",
       "/realms/other/protocol/openid-connect/token",
       {"subject_issuer=other", "subject_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Ajwt",
        "client_id=default-client"}},
      {"token-exchange;type=access_token;client_id=;client_secret=s2;x=y;provider=p1;provider=p2",
       "/realms/acme/protocol/openid-connect/token",
       {"subject_token_type=urn%3Aietf%3Aparams%3Aoauth%3Atoken-type%3Aaccess_token", "client_id=acme",
        "client_secret=s2", "subject_issuer=p2"}},
      // The tenant is one path segment: it cannot reach another path of the identity server.
      {"token-exchange;tenant=../admin/x?y#z", "/realms/..%2Fadmin%2Fx%3Fy%23z/protocol/openid-connect/token", {}},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    auto r = Client()->Login(Context(), c.params, "Bearer presented");
    ASSERT_TRUE(r) << c.params << ": " << r.error().Text();
    // No method or path filter here, so an extra call to another identity path would also break
    // the count of one.
    auto got = fake.Requests(Base::Identity);
    ASSERT_EQ(got.size(), 1u) << c.params;
    EXPECT_EQ(got[0].target, c.target);
    for (const auto& part : c.inBody) {
      // Wrapping both the body and the part in ampersands makes the search match whole fields,
      // also at either end of the form. Otherwise "client_id=acme" would be found inside
      // "client_id=acme2".
      EXPECT_NE(("&" + got[0].body + "&").find("&" + part + "&"), std::string::npos) << c.params << " " << part;
    }
  }
}

// Only status 200 with a non-empty access_token counts as success. A 201 is refused even though it
// carries a token, and an empty token is reported as missing instead of yielding "Bearer " with
// nothing behind it.
TEST_F(ApiAuthTest, TokenExchangeFailuresNeverGiveAnEmptyBearer) {
  struct Case {
    Answer answer;
    std::string error;
  } cases[] = {
      {Answer::Json(400, R"({"error":"invalid_grant"})"), "unexpected status code: 400"},
      {Answer::Json(201, R"({"access_token":"X"})"), "unexpected status code: 201"},
      {Answer::Json(200, R"({"token_type":"bearer"})"), "missing access_token in response"},
      {Answer::Json(200, R"({"access_token":""})"), "missing access_token in response"},
  };
  for (const auto& c : cases) {
    fake.ClearRoutes();
    fake.On(Base::Identity, "POST", std::string(kTokenPath), c.answer);
    auto r = Client()->Login(Context(), "token-exchange", "Bearer presented");
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // Only the failure is asserted for a body that does not parse, not its wording.
  fake.On(Base::Identity, "POST", std::string(kTokenPath), Answer::Text(200, "not json"));
  EXPECT_FALSE(Client()->Login(Context(), "token-exchange", "Bearer presented"));
}

TEST_F(ApiAuthTest, SecretsStayOutOfTheDebugLog) {
  fake.On(Base::Identity, "POST", std::string(kTokenPath), Answer::Json(200, R"({"access_token":"X"})"));
  params.ClientSecret = "s3cr3t-value";
  std::string text;
  {
    LogCapture log;
    ASSERT_TRUE(Client()->Login(Context(), "token-exchange", "Bearer subj-t0ken"));
    // The text is copied out while the capture is still in scope, because the checks run after it
    // has ended.
    text = log.Text();
  }
  // These checks prove that the exchange and the requests were logged at all. Without them the
  // search for secrets below would also pass on an empty log.
  EXPECT_NE(text.find("Sending token-exchange request"), std::string::npos) << text;
  EXPECT_NE(text.find("client_secret=[redacted]"), std::string::npos) << text;
  EXPECT_NE(text.find("subject_token=[redacted]"), std::string::npos) << text;
  EXPECT_NE(text.find("Successfully exchanged token"), std::string::npos) << text;
  EXPECT_NE(text.find("Sending request"), std::string::npos) << text;
  EXPECT_NE(text.find("Received response"), std::string::npos) << text;
  // Covers the client secret, the subject token, the environment's own header value and the header
  // produced by the exchange.
  for (const char* secret : {"s3cr3t-value", "subj-t0ken", "Bearer presented", "Bearer X"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  }
}

TEST_F(ApiAuthTest, ResolveAuthHeaderAndLoginAndCreateClient) {
  // With no AuthParams set the configured header passes through unchanged.
  EXPECT_EQ(*api::ResolveAuthHeader(Context(), params), "Bearer presented");
  // The api-key text after the semicolon has to be present but is not what gets sent. The result
  // is the token taken from the configured header.
  params.AuthParams = "api-key;ignored";
  EXPECT_EQ(*api::ResolveAuthHeader(Context(), params), "presented");

  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, "pong"));
  auto client = api::LoginAndCreateClient(Context(), params);
  ASSERT_TRUE(client);
  ASSERT_TRUE((*client)->Ping(Context()));
  // The client sends the resolved value "presented", not the "Bearer presented" it was configured
  // with.
  EXPECT_EQ(fake.Requests(Base::Api).at(0).Header("Authorization"), "presented");

  params.AuthParams = "api-key";
  LogCapture log(logs::Level::Warn);
  auto failed = api::LoginAndCreateClient(Context(), params);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "malformed api-key token");
  EXPECT_NE(log.Text().find("failed to login user"), std::string::npos);
}

// A one-shot credential is split at its first bar: "u|p&=|x" gives the user "u" and the password
// "p&=|x". The later bar belongs to the password and is sent as %7C.
TEST_F(ApiAuthTest, OneShotCredentialsBecomeABearerByPasswordGrant) {
  fake.On(Base::Identity, "POST", std::string(kTokenPath),
          Answer::Json(200, R"({"access_token":"tok","expires_at":5})"));
  authentication::keycloakClient kc(local.KeycloakURL, "u|p&=|x", local.KeycloakClientID, local.KeycloakRealm);
  http::Request req;
  req.url = "https://oneshot.test/start";
  req.header.Set("Authorization", "u|p&=|x");
  auto out = kc.AddKeycloakHTTPHeader(Context(), req);
  ASSERT_TRUE(out) << out.error().Text();
  EXPECT_EQ(out->header.Get("Authorization"), "Bearer tok");
  // The token has to replace the raw credential. A second value next to it would still send the
  // password to the target.
  EXPECT_EQ(out->header.Values("Authorization").size(), 1u);

  auto got = TokenRequests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/realms/qes-ident/protocol/openid-connect/token");
  // The fields stand in a fixed order, not sorted by key as in the token exchange.
  EXPECT_EQ(got[0].body, "client_id=qes-ident&scope=openid&grant_type=password&username=u&password=p%26%3D%7Cx");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  // The password grant goes out without the headers that the token exchange adds.
  for (const char* absent : {"User-Agent", "traceparent", "Authorization", "Accept"}) {
    EXPECT_FALSE(got[0].HasHeader(absent)) << absent;
  }

  // Not a one-shot credential: untouched, no grant.
  authentication::keycloakClient plain(local.KeycloakURL, "Bearer t", "qes-ident", "qes-ident");
  http::Request other;
  other.header.Set("Authorization", "Bearer t");
  auto same = plain.AddKeycloakHTTPHeader(Context(), other);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->header.Get("Authorization"), "Bearer t");
  // The journal still holds the first grant, so a count of one means the second client asked for
  // no token.
  EXPECT_EQ(TokenRequests().size(), 1u);
}

TEST_F(ApiAuthTest, AFailedPasswordGrantIsAnError) {
  // The password is a distinctive word so that the check at the end of the loop can look for it in
  // the log.
  authentication::keycloakClient kc(local.KeycloakURL, "u|wrong", "qes-ident", "qes-ident");
  struct Case {
    Answer answer;
    std::string error;
  } cases[] = {
      {Answer::Json(401, R"({"error":"invalid_grant"})"), "unexpected status code: 401"},
      {Answer::Json(200, R"({"token_type":"Bearer"})"), "missing access_token in response"},
  };
  for (const auto& c : cases) {
    fake.ClearRoutes();
    fake.On(Base::Identity, "POST", std::string(kTokenPath), c.answer);
    LogCapture log(logs::Level::Error);
    // The request is empty, so the credentials used are those given to the constructor.
    auto out = kc.AddKeycloakHTTPHeader(Context(), http::Request{});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), c.error);
    EXPECT_NE(log.Text().find("addKeycloakHeader JWTAccessToken"), std::string::npos);
    EXPECT_EQ(log.Text().find("wrong"), std::string::npos);
  }
}

}  // namespace
