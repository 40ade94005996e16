/*
 * Drives the one-shot client against a local fake service and checks both the requests it sends
 * and the results or error texts it returns. A test scripts the answers for a method and path,
 * calls the client, then reads the recorded requests back. Where a route has a list of answers,
 * successive calls consume it in order, so the calls in such a test cannot be reordered. Tests
 * that need exact status lines or a plain HTTP client build the client themselves instead of
 * through the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/api/calls.hpp"
#include "platform/api/norvanta_transport.hpp"
#include "platform/api/oneshot/client.hpp"
#include "platform/errors/error.hpp"

#include "client_test_support.hpp"

using namespace norvanta;
using namespace std::chrono_literals;
using client_test::LogCapture;
using fake::Answer;
using fake::Base;
using namespace norvanta::api::oneshot;

namespace {

// GoogleTest builds a new fixture for each test, so the fake and its journal start empty; the
// request counts and the at(0) lookups below depend on that.
class OneshotTest : public ::testing::Test {
 protected:
  // The credential goes to both the transport and the identity client. A ready "Bearer conf"
  // reaches the service unchanged, while "user|pw" is first exchanged for a token at the identity
  // service.
  std::shared_ptr<Client> NewOneshot(const std::string& authorization = "Bearer conf") {
    auto transport = api::NewNorvantaTransport("uxm-cli/1", authorization, {fake.Url(Base::OneShot)});
    auto http = std::make_shared<http::Client>(http::ClientOptions{transport, 10s, http::RedirectPolicy::kFollow, 0});
    auto keycloak = authentication::NewKeycloakClient(fake.Url(Base::Identity), authorization, "cli", "acme");
    return NewClient(fake.Url(Base::OneShot), http, keycloak);
  }

  fake::FakeService fake;
};

// Members left unset here matter as much as the set ones: the body check expects them as empty
// strings or false, not left out. One document has a position and the other none, to cover both
// the object and the null form.
CreateProcessRequest Request() {
  CreateProcessRequest r;
  r.Reference = "ref";
  r.IDProvider = "idp";
  r.FirstName = "Ann";
  r.SignatureDocument = {{"a.pdf", "https://da.example/a", SignaturePosition{1, 0.5, 10, 20, 90, "relative"}},
                         {"b.pdf", "https://da.example/b", std::nullopt}};
  r.Jurisdiction = "ZertES";
  r.LegalWeight = "qes";
  return r;
}

TEST_F(OneshotTest, CreateProcessPostsEveryMember) {
  fake.On(Base::OneShot, "POST", "/process",
          Answer::Json(200, R"({"processID":"p1","process_url":"u","new_session_url":"n","start_url":"s"})"));
  auto client = NewOneshot();
  auto created = client->CreateProcess(Context(), Request());
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->ProcessID, "p1");
  EXPECT_EQ(created->StartURL, "s");

  // The language travels twice: as the Accept-Language header and as a body member. When it is
  // empty the header is left out, yet the body still carries "accept_language":"".
  auto with_language = Request();
  with_language.AcceptLanguage = "de";
  ASSERT_TRUE(client->CreateProcess(Context(), with_language));

  auto journal = fake.Requests(Base::OneShot);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].target, "/process?name=qes-ident-oneshot-veltor");
  EXPECT_EQ(journal[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(journal[0].Header("Authorization"), "Bearer conf");
  EXPECT_EQ(journal[0].Header("User-Agent"), "uxm-cli/1");
  EXPECT_FALSE(journal[0].HasHeader("Accept-Language"));
  // Compared as one string, so member order and number formatting count too: a reordered member
  // fails here even though the JSON would mean the same.
  EXPECT_EQ(journal[0].body,
            R"({"reference":"ref","id_provider":"idp","require_aml_compliance":false,"redirect_success_url":"",)"
            R"("redirect_failure_url":"","webhook_url":"","citizenship":"","date_of_birth":"","first_name":"Ann",)"
            R"("last_name":"","phone_number":"","documents":[{"filename":"a.pdf","url":"https://da.example/a",)"
            R"("position":{"pageNo":1,"llx":0.5,"lly":10,"height":20,"rotate":90,"positioning":"relative"}},)"
            R"({"filename":"b.pdf","url":"https://da.example/b","position":null}],"jurisdiction":"ZertES",)"
            R"("legal_weight":"qes","accept_language":"","gender":"","email":""})");
  EXPECT_EQ(journal[1].Header("Accept-Language"), "de");
  EXPECT_NE(journal[1].body.find(R"("accept_language":"de")"), std::string::npos);
}

TEST_F(OneshotTest, CreateProcessFailures) {
  fake.On(
      Base::OneShot, "POST", "/process",
      std::vector<Answer>{
          Answer::Json(
              422,
              R"({"type":"T","title":"A","detail":"B","validation_errors":[{"field":"f","value":1,"reason":"r"}]})"),
          Answer::Status(500), Answer::Status(200)});
  auto client = NewOneshot();
  // Has to exist before the first call, whose log output is examined: the detail "B" is looked for
  // in the log, while the returned error is only "T - A".
  LogCapture logs;

  auto invalid = client->CreateProcess(Context(), Request());
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().Text(), "T - A");
  EXPECT_NE(logs.Text().find("T - A - B"), std::string::npos);

  // An error status with no body is still parsed as a JSON error, so the caller sees the parser's
  // message and not the 500.
  auto empty500 = client->CreateProcess(Context(), Request());
  ASSERT_FALSE(empty500);
  EXPECT_EQ(empty500.error().Text(), "unexpected end of JSON input");

  // A success status is not enough; without a body there is no process to return, so the call
  // fails.
  auto empty200 = client->CreateProcess(Context(), Request());
  ASSERT_FALSE(empty200);
  EXPECT_EQ(empty200.error().Text(), "empty response when CreateProcess");

  // A coordinate that JSON cannot carry fails before anything is sent.
  auto bad = Request();
  bad.SignatureDocument[0].Position->X = std::nan("");
  auto unencodable = client->CreateProcess(Context(), bad);
  ASSERT_FALSE(unencodable);
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(unencodable.error().Text().rfind("unmarshalling createProcessRequest: {ref idp false", 0), 0u)
      << unencodable.error().Text();
  EXPECT_NE(unencodable.error().Text().find("&{1 NaN 10 20 90 relative}"), std::string::npos);
  // The three scripted calls above account for all three requests; the NaN one added none.
  EXPECT_EQ(fake.Requests(Base::OneShot).size(), 3u);
}

TEST_F(OneshotTest, GetProcessReadsTheOutputOrTheError) {
  fake.On(
      Base::OneShot, "GET", "/process/*",
      std::vector<Answer>{
          Answer::Json(
              200, R"({"process":{"output":{"documents":[{"filename":"a.pdf","url":"u"}],"evidences_url":"/ev/1"}}})"),
          Answer::Status(404), Answer::Status(200), Answer::Json(409, R"({"type":"T","title":"A","detail":"B"})")});
  auto client = NewOneshot();

  auto process = client->GetProcess(Context(), "p/1");
  ASSERT_TRUE(process) << process.error().Text();
  EXPECT_EQ(process->Process.Output.EvidencesURL, "/ev/1");
  EXPECT_EQ(process->Process.Output.SignedDocument.at(0).Filename, "a.pdf");
  // The slash in "p/1" is escaped to %2F, so the id stays one path segment.
  EXPECT_EQ(fake.Requests(Base::OneShot).at(0).target, "/process/p%2F1");

  // In step with the answers left after the first: a bare 404 yields its status line, an empty 200
  // the empty-response text, and the 409 its type and title.
  struct Case {
    const char* text;
  } failures[] = {
      {"error response on CreateProcess, Status: 404 Not Found"}, {"empty response when CreateProcess"}, {"T - A"}};
  for (const auto& f : failures) {
    auto failed = client->GetProcess(Context(), "p");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), f.text);
  }
}

TEST_F(OneshotTest, DownloadEvidencesReturnsTheOpenBody) {
  fake.On(Base::OneShot, "GET", "/ev/*",
          std::vector<Answer>{Answer::Text(200, "PK-zip"), Answer::Status(404), Answer::Status(502)});
  auto client = NewOneshot();

  auto body = client->DownloadEvidences(Context(), "/ev/1?sig=x");
  ASSERT_TRUE(body) << body.error().Text();
  // The body arrives unread, so the caller reads it to the end and then closes it.
  auto bytes = api::ReadAll(**body);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "PK-zip");
  EXPECT_TRUE((*body)->Close());
  EXPECT_EQ(fake.Requests(Base::OneShot).at(0).target, "/ev/1?sig=x");

  auto missing = client->DownloadEvidences(Context(), "/ev/2");
  ASSERT_FALSE(missing);
  // A 404 maps to an error value that callers can test for; the 502 below is told only by its
  // text.
  EXPECT_TRUE(errors::Is(missing.error(), ErrEvidenceNotFound));

  auto broken = client->DownloadEvidences(Context(), "/ev/3");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "DownloadEvidences error response, Status: 502 Bad Gateway");
}

// Failures quote the status line the service wrote, its own reason phrase included.
TEST_F(OneshotTest, FailuresQuoteTheServersStatusLine) {
  // No credential and no identity client are given, so these calls go out without a token step.
  auto http = std::make_shared<http::Client>(
      http::ClientOptions{api::NewNorvantaTransport("uxm-cli/1", "", {}), 10s, http::RedirectPolicy::kFollow, 0});
  client_test::RawAnswerServer not_found("HTTP/1.1 404 No Such Process\r\nContent-Length: 0\r\n\r\n");
  auto process = NewClient(not_found.Url(), http, nullptr)->GetProcess(Context(), "p");
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error().Text(), "error response on CreateProcess, Status: 404 No Such Process");

  client_test::RawAnswerServer broken("HTTP/1.1 502 Upstream Asleep\r\nContent-Length: 4\r\n\r\ngone");
  auto evidence = NewClient(broken.Url(), http, nullptr)->DownloadEvidences(Context(), "/ev/1");
  ASSERT_FALSE(evidence);
  EXPECT_EQ(evidence.error().Text(), "DownloadEvidences error response, Status: 502 Upstream Asleep");

  // A server that writes no reason phrase: the standard one stands in.
  client_test::RawAnswerServer bare("HTTP/1.1 502\r\nContent-Length: 0\r\n\r\n");
  evidence = NewClient(bare.Url(), http, nullptr)->DownloadEvidences(Context(), "/ev/1");
  ASSERT_FALSE(evidence);
  EXPECT_EQ(evidence.error().Text(), "DownloadEvidences error response, Status: 502 Bad Gateway");
}

// The one-shot service's records are read up to the records' ceiling, whatever HTTP client the
// one-shot client was given.
TEST_F(OneshotTest, AProcessPastTheRecordCeilingFails) {
  // One byte past the ceiling, 67108865 spaces, is the smallest body that must fail.
  fake.On(Base::OneShot, "GET", "/process/*", Answer::Json(200, std::string(http::kMaxRecordBytes + 1, ' ')));
  auto process =
      NewClient(fake.Url(Base::OneShot), std::make_shared<http::Client>(), nullptr)->GetProcess(Context(), "p");
  ASSERT_FALSE(process);
  EXPECT_NE(process.error().Text().find("response body exceeds 67108864 bytes"), std::string::npos)
      << process.error().Text();
}

TEST_F(OneshotTest, EvidencesAreFetchedOnlyFromTheOneShotService) {
  // Answers everything, so a request that strayed here would succeed and show up in the journal.
  fake.On(Base::Store, "GET", "*", Answer::Text(200, "other"));
  auto client = NewOneshot();
  const std::string foreign = fake.Url(Base::Store);
  for (std::string path : {foreign + "/ev", std::string("ev/1"), std::string(""), "@" + foreign.substr(7) + "/ev",
                           ":" + std::to_string(fake.Port(Base::Store)) + "/ev"}) {
    auto refused = client->DownloadEvidences(Context(), path);
    ASSERT_FALSE(refused) << path;
    EXPECT_NE(refused.error().Text().find("is not a path on the one-shot service"), std::string::npos);
  }
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(OneshotTest, AFailedBearerStepSendsNothing) {
  fake.On(Base::Identity, "POST", "*", Answer::Json(401, R"({"error":"invalid_grant"})"));
  // Would accept any call, so the failures below can come only from the token step.
  fake.On(Base::OneShot, "*", "*", Answer::Json(200, "{}"));
  auto client = NewOneshot("user|wrong");
  EXPECT_FALSE(client->CreateProcess(Context(), Request()));
  EXPECT_FALSE(client->GetProcess(Context(), "p"));
  EXPECT_FALSE(client->DownloadEvidences(Context(), "/ev/1"));
  // One token request per call: a failed attempt is not remembered, and the next call tries again.
  EXPECT_EQ(fake.Requests(Base::Identity).size(), 3u);
  EXPECT_TRUE(fake.Requests(Base::OneShot).empty());
}

TEST_F(OneshotTest, AOneShotCredentialTravelsAsABearerToken) {
  // The realm "acme" in this path is the one NewOneshot hands to the identity client.
  fake.On(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token",
          Answer::Json(200, R"({"access_token":"jwt"})"));
  fake.On(Base::OneShot, "GET", "/process/*", Answer::Json(200, R"({"process":{}})"));
  ASSERT_TRUE(NewOneshot("user|pw")->GetProcess(Context(), "p"));
  EXPECT_EQ(fake.Requests(Base::OneShot).at(0).Header("Authorization"), "Bearer jwt");
}

}  // namespace
