// The account and status routes through the real route table against the fake service: the
// caller's account, the service's health, the QES check, identifications and the organisation's
// process reminder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/route_fixture.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;

class AccountRoutes : public LocalApiRoutes {};

// The account is asked of the service with the caller's own credential; a credential that the
// service rejects answers 401, any other failure 500, both as the error's text in a JSON string.
TEST_F(AccountRoutes, UserAnswersTheAccountOrTheRejection) {
  fake.On(Base::Api, "GET", "/user", [](const fake::Request& r) {
    if (r.Header("Authorization") == "Bearer expired") return Answer::Json(401, R"({"message":"token expired"})");
    if (r.Header("Authorization") == "Bearer broken") return Answer::Json(502, R"({"message":"upstream down"})");
    return Answer::Json(200, R"({"email":"ann@example.com","name":"Ann"})");
  });
  fake.On(Base::Api, "GET", "/user/identity",
          Answer::Json(200, R"([{"uid":"id-1","issuer":"sign8","status":"verified"}])"));
  struct Case {
    std::string authorization;  // "" sends none: the server's own credential
    int status;
    std::string arrives;
  };
  const std::vector<Case> cases = {
      {"Bearer ann", 200, "Bearer ann"},
      {"", 200, "Bearer server-token"},
      {"Bearer expired", 401, "Bearer expired"},
      {"Bearer broken", 500, "Bearer broken"},
      // A one-shot credential goes to the service as it came.
      {"ann|secret", 200, "ann|secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    fake.ClearJournal();
    CurlRun run = Call("GET", "/user", AuthorizedAs(c.authorization));
    EXPECT_EQ(run.status, c.status) << run.body;
    EXPECT_EQ(run.Header("Content-Type"), "application/json");
    auto calls = fake.Requests(Base::Api, "GET", "/user");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Header("Authorization"), c.arrives);
    OrderedJson answer = OrderedJson::parse(run.body);
    if (c.status == 200) {
      EXPECT_EQ(answer["email"], "ann@example.com");
      ASSERT_EQ(answer["identities"].size(), 1u);
      EXPECT_EQ(answer["identities"][0]["uid"], "id-1");
    } else {
      ASSERT_TRUE(answer.is_string()) << run.body;
      const std::string message = c.status == 401 ? "token expired" : "upstream down";
      EXPECT_NE(answer.get<std::string>().find(message), std::string::npos) << run.body;
    }
  }
  // The account route uses the API client alone: no configuration fetch.
  EXPECT_EQ(ServiceCalls("GET", "/config"), 0u);
}

// Health answers the service's list as it is, whatever the statuses in it say; a failed call or
// token exchange answers 500 with the error's text as a JSON string.
TEST_F(AccountRoutes, HealthAnswersTheServiceList) {
  const std::string list = R"([{"description":"","service_name":"api","status":"up"},)"
                           R"({"description":"disk full","service_name":"archive","status":"down"}])";
  fake.On(Base::Api, "GET", "/health", Answer::Json(200, list));
  CurlRun run = Call("GET", "/health");
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.Header("Content-Type"), "application/json");
  EXPECT_EQ(run.body, list + "\n");

  struct Case {
    std::string name;
    Answer service;
    std::vector<std::string> headers;
    std::string text;
  };
  const std::vector<Case> failures = {
      {"service failure",
       Answer::Text(503, "maintenance"),
       {},
       "error response from the server status: 503 body: maintenance"},
      {"unknown token type",
       Answer::Json(200, list),
       {"Authorization: Bearer ann", "Authorization-Params: nonsense"},
       "invalid token type: nonsense"},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.name);
    fake.On(Base::Api, "GET", "/health", c.service);
    CurlRun failed = Call("GET", "/health", c.headers);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.Header("Content-Type"), "application/json");
    EXPECT_EQ(OrderedJson::parse(failed.body), c.text) << failed.body;
  }
  EXPECT_EQ(ServiceCalls("GET", "/config"), 0u);
}

// The QES check sends the query's mobile number (empty when absent) and answers the service's
// statuses; a refusal answers 500 with the service's message.
TEST_F(AccountRoutes, QesCheckPassesTheMobileNumber) {
  const std::string statuses =
      R"({"StatusForSigningResponse":[{"jurisdiction":"ZertES","signatureLevel":"QES","status":"ready",)"
      R"("expirationDate":"2027-01-01T00:00:00Z"}]})";
  fake.On(Base::Api, "POST", "/user/identity/signing-status", Answer::Json(200, statuses));
  struct Case {
    std::string query;
    std::string sent;
  };
  for (const Case& c : std::vector<Case>{{"?mobile-number=%2B41790000000", "+41790000000"}, {"", ""}}) {
    SCOPED_TRACE(c.query);
    fake.ClearJournal();
    CurlRun run = Call("GET", "/qes/check" + c.query);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body, statuses + "\n");
    auto calls = fake.Requests(Base::Api, "POST", "/user/identity/signing-status");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(OrderedJson::parse(calls[0].body), OrderedJson({{"phone_number", c.sent}}));
  }

  fake.On(Base::Api, "POST", "/user/identity/signing-status", Answer::Json(400, R"({"message":"unknown number"})"));
  CurlRun refused = Call("GET", "/qes/check?mobile-number=1");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "\"unknown number\"\n");
}

// Starting an identification: the body's fields reach the service as an identity verification
// for another person, and the answer names the identification and where the signer identifies.
TEST_F(AccountRoutes, IdentityCreateStartsTheIdentification) {
  fake.On(Base::Api, "POST", "/user/identity/verify",
          Answer::Json(200, R"({"uid":"id-7","issuer":"sign8","app_domain":"https://qes.example/",)"
                            R"("verification_url":"https://verify.example/v?x=1&y=2"})"));
  // The members are matched without regard to case, as a JSON record binds; the last of two
  // spellings wins.
  const std::vector<std::string> bodies = {
      R"({"email":"bea@example.com","first_name":"Bea","last_name":"Muster","phone_number":"+41791112233",)"
      R"("document_type":"passport","jurisdiction":"ZertES"})",
      R"({"Email":"old@example.com","EMAIL":"bea@example.com","First_Name":"Bea","last_NAME":"Muster",)"
      R"("Phone_Number":"+41791112233","Document_Type":"passport","Jurisdiction":"ZertES","unknown":1})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    fake.ClearJournal();
    CurlRun run = Call("POST", "/identity/create", {"Content-Type: application/json"}, body);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body, R"({"id":"id-7","identification_url":"https://qes.example/qes/identification?ref=id-7",)"
                        R"("identification_uri":"https://qes.example/qes/identification?ref=id-7"})"
                        "\n");
    auto calls = fake.Requests(Base::Api, "POST", "/user/identity/verify");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Query(), "other-user=true");
    // Each body member lands in its own place of the identity sent.
    const OrderedJson sent = OrderedJson::parse(calls[0].body);
    const std::vector<std::pair<std::string, std::string>> members = {{"name", "Bea Muster"},
                                                                      {"given_name", "Bea"},
                                                                      {"family_name", "Muster"},
                                                                      {"email", "bea@example.com"},
                                                                      {"phone_number", "+41791112233"},
                                                                      {"document_type", "passport"},
                                                                      {"signature_jurisdiction", "ZertES"},
                                                                      {"signature_level", "QES"}};
    for (const auto& [key, value] : members) EXPECT_EQ(sent.value(key, ""), value) << key;
  }

  // Another issuer: the service's verification URL; an empty body is no refusal of its own,
  // and both keys of the answer are always written.
  fake.On(Base::Api, "POST", "/user/identity/verify",
          Answer::Json(200, R"({"issuer":"other","verification_url":"https://verify.example/v?x=1&y=2"})"));
  CurlRun empty = Call("POST", "/identity/create", {"Content-Type: application/json"});
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.body, R"({"id":"","identification_url":"https://verify.example/v?x=1\u0026y=2",)"
                        R"("identification_uri":"https://verify.example/v?x=1\u0026y=2"})"
                        "\n");
}

// Refusals of an identification start and of a status look-up: a body that is not JSON, the
// service's statuses passed on, an empty id.
TEST_F(AccountRoutes, IdentityRoutesAnswerRefusalsAsStructuredErrors) {
  fake.On(Base::Api, "POST", "/user/identity/verify", Answer::Json(403, R"({"message":"not allowed"})"));
  fake.On(Base::Api, "GET", "/user/identity/*", Answer::Json(404, R"({"message":"no such identification"})"));
  struct Case {
    std::string method, target, body;
    int status;
    std::string code, message;  // message "" is not checked
  };
  const std::vector<Case> cases = {
      {"POST", "/identity/create", "{not json", 400, "unknown_error", "Something went wrong"},
      {"POST", "/identity/create", R"({"email":7})", 400, "unknown_error", "Something went wrong"},
      {"POST", "/identity/create", R"({"email":"a@b"})", 403, "unknown_error", "Something went wrong"},
      {"GET", "/identity/id-9/status", "", 404, "unknown_error", "Something went wrong"},
      {"GET", "/identity//status", "", 400, "missing_parameter", "Missing identity id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.body);
    CurlRun run = Call(c.method, c.target, {"Content-Type: application/json"}, c.body);
    EXPECT_EQ(run.status, c.status) << run.body;
    EXPECT_EQ(run.Header("Content-Type"), "application/json");
    OrderedJson error = OrderedJson::parse(run.body);
    EXPECT_EQ(error["error_code"], c.code) << run.body;
    EXPECT_EQ(error["message"], c.message) << run.body;
  }
  // The malformed bodies never reached the service.
  EXPECT_EQ(ServiceCalls("POST", "/user/identity/verify"), 1u);
}

// A status look-up asks the service for the simplified status of that identification and
// answers id, status and, when given, method and reason. The id stays one path segment at the
// service, whatever characters it holds.
TEST_F(AccountRoutes, IdentityStatusAnswersTheIdentification) {
  struct Case {
    std::string id;    // as the route's path carries it
    std::string path;  // where the service is asked
    std::string service;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"id-7", "/user/identity/id-7",
       R"({"uid":"id-7","status":"verified","identification_method":"video","reason":"","issuer":"sign8"})",
       R"({"id":"id-7","status":"verified","identification_method":"video"})"},
      {"id-7", "/user/identity/id-7",
       R"({"uid":"id-7","status":"rejected","identification_method":"","reason":"document expired"})",
       R"({"id":"id-7","status":"rejected","reason":"document expired"})"},
      {"..%2Fsetting%2F42%3Fx", "/user/identity/..%2Fsetting%2F42%3Fx", R"({"uid":"u","status":"pending"})",
       R"({"id":"u","status":"pending"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.service);
    fake.ClearJournal();
    fake.On(Base::Api, "GET", c.path, Answer::Json(200, c.service));
    CurlRun run = Call("GET", "/identity/" + c.id + "/status");
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body, c.answer + "\n");
    auto calls = fake.Requests(Base::Api, "GET", "/user/*");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, c.path + "?simplified-status=true");
  }
}

// The organisation's reminder is read and written for the caller's only organisation: what the
// query sets reaches the service, an absent "message" is left out while an empty one is kept,
// and an organisation without the setting answers {}.
TEST_F(AccountRoutes, OrganisationReminderReachesTheCallersOrganisation) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"email":"ann@example.com","organizations":[{"id":42}]})"));
  fake.On(Base::Api, "POST", "/setting/42", Answer::Status(200));
  struct Case {
    std::string query;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {"", R"({"enforced":true})"},
      {"?enforced=f&interval=3&max=2&message=", R"({"enforced":false,"intervals":3,"max":2,"message":""})"},
      {"?interval=&message=Please%20sign", R"({"enforced":true,"message":"Please sign"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fake.ClearJournal();
    CurlRun run = Call("POST", "/org/process-reminder" + c.query);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body, "");
    auto calls = fake.Requests(Base::Api, "POST", "/setting/42");
    ASSERT_EQ(calls.size(), 1u);
    OrderedJson entries = OrderedJson::parse(calls[0].body);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["id"], "organization.signingprocess.reminder");
    EXPECT_EQ(entries[0]["value"], c.stored);
  }

  struct Stored {
    std::string settings;
    std::string answer;
  };
  const std::vector<Stored> reads = {
      {"[]", "{}"},
      {R"([{"id":"organization.signingprocess.reminder","value":"{\"enforced\":false,\"intervals\":5}","default":""}])",
       R"({"enforced":false,"intervals":5})"},
  };
  for (const Stored& r : reads) {
    SCOPED_TRACE(r.settings);
    fake.On(Base::Api, "GET", "/setting/42", Answer::Json(200, r.settings));
    CurlRun run = Call("GET", "/org/process-reminder");
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body, r.answer + "\n");
  }

  // Without an organisation the look-up's error is answered as plain text.
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"email":"ann@example.com"})"));
  CurlRun none = Call("GET", "/org/process-reminder");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_NE(none.body.find("missing_parameter: Caller does not belong to any organisation"), std::string::npos)
      << none.body;
}

}  // namespace
}  // namespace norvanta::server_test
