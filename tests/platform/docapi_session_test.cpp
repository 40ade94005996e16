/*
 * Points a document client at a session URL on a fake HTTP service and checks the requests it
 * sends, the answers it decodes and the lines it logs. Where a request is expected, the test first
 * scripts an answer by host, method and path with fake.On, then calls the client, then looks at
 * the result and the journal of received requests. Log checks replace the default logger before
 * the call they observe, because records written earlier would be missed. The polling test runs on
 * the fixture's clock, which it sets and reads itself.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/docapi/workflow_session_client.hpp"
#include "platform/errors/error.hpp"
#include "platform/log_shipping/remote_handler.hpp"
#include "platform/log_shipping/remote_queue.hpp"

#include "client_test_support.hpp"

using namespace norvanta;
using namespace norvanta::client_test;
using namespace std::chrono_literals;
using fake::Answer;
using fake::Base;

namespace {

class SessionTest : public DocApiTest {
 protected:
  // Base() finds the inherited fixture method here, although fake::Base is also in scope. In
  // Base::Document the name stands before "::", where lookup ignores functions and so reaches the
  // enumeration.
  std::string Session() const { return Base() + "/flow/session/s-1"; }
  std::shared_ptr<docapi::Client> SessionClient() { return NewClient("Bearer conf", nullptr, Session()); }
};

// Hash has a recognisable value because it is what gets sent when the list of hashes is empty. A
// test chooses between the two sources through the argument alone.
docapi::model::FileSignRequest Doc(std::vector<docapi::model::AdditionalFileHash> hashes) {
  docapi::model::FileSignRequest r;
  r.ID = "f1";
  r.Hash = "0xkeccak";
  r.Hashes = std::move(hashes);
  r.Name = "a.pdf";
  r.URL = "https://da.example/a";
  return r;
}

TEST_F(SessionTest, ASessionLinkSelectsTheSessionClient) {
  auto client = SessionClient();
  // NewClient returns the general client type, so the cast is what reveals which implementation
  // was chosen; for another one it yields null.
  EXPECT_NE(dynamic_cast<docapi::workflowSessionClient*>(client.get()), nullptr);
  EXPECT_EQ(client->GetApiBase(), Session());
  EXPECT_TRUE(client->HasAuthHeader());
  // Everything else goes to the session URL as the base.
  fake.On(Base::Document, "GET", "/flow/session/s-1/user", Answer::Json(200, R"({"uid":"u"})"));
  auto user = client->User(Context());
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->UID, "u");
}

TEST_F(SessionTest, SignRequestSendsTheSha512OfEachDocumentAndNoOptions) {
  fake.On(Base::Document, "POST", "/flow/session/s-1/signature",
          Answer::Json(200, R"({"step":{"name":"sign","state":{"status":"pending","request_id":"R","consent_url":"c"}},
                               "response":{"status":"x","signatures":[{"sha512":"h","value":"v"}]}})"));
  // The options are filled so that their absence means something: the token and the OTP reference
  // are looked for among the headers, and the exact body comparison rules out the legal weight and
  // the redirect.
  docapi::FileSignRequestOptions options;
  options.SignerToken = "tok";
  options.OTPReference = "otp";
  options.LegalWeight = "qes";
  options.FidentityRedirectURLs.SuccessRedirect = "https://ok.example";
  LogCapture logs;

  auto answer = SessionClient()->FileSignRequest(
      Context(), {Doc({{"pades", "SHA-256", "0x256"}, {"pades", "SHA-512", "0x512"}}), Doc({})}, options);
  ASSERT_TRUE(answer) << answer.error().Text();
  // The result comes from step.state: the status is "pending" and not the "x" under response, and
  // the signature listed under response is not taken over either.
  EXPECT_EQ(answer->RequestID, "R");
  EXPECT_EQ(answer->Status, "pending");
  EXPECT_EQ(answer->ConsentURL, "c");
  EXPECT_TRUE(answer->Signatures.empty());
  // One line for two documents: the first has a single entry other than SHA-512, and the second
  // has no entries to complain about.
  EXPECT_EQ(Count(logs.Text(), "unsupported Hash Algorithm"), 1u);

  auto journal = fake.Requests(Base::Document, "POST");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].target, "/flow/session/s-1/signature");
  EXPECT_FALSE(journal[0].HasHeader("Norvanta-Signer-Token"));
  EXPECT_FALSE(journal[0].HasHeader("Norvanta-OTP-Reference"));
  // Comparing raw text fixes the member order and shows that the document ID is not sent. The
  // first document yields 0x512 from its list; the second has no list, so its Hash goes out under
  // the sha512 name.
  EXPECT_EQ(journal[0].body, R"([{"sha512":"0x512","filename":"a.pdf","url":"https://da.example/a"},)"
                             R"({"sha512":"0xkeccak","filename":"a.pdf","url":"https://da.example/a"}])");
}

TEST_F(SessionTest, AnUndecodableSignAnswerIsLoggedAndReturned) {
  // The whole body is the one answer: a wrong member type and text after the answer both fail.
  for (const char* body : {R"({"step":[]})", R"({"step":{"state":{"status":"pending","request_id":"R"}}} extra)"}) {
    fake.On(Base::Document, "POST", "/flow/session/s-1/signature", Answer::Json(200, body));
    // A new capture for each body keeps the message logged in the first pass from satisfying the
    // check in the second.
    LogCapture logs;
    auto answer = SessionClient()->FileSignRequest(Context(), {Doc({})}, {});
    ASSERT_FALSE(answer) << body;
    EXPECT_NE(logs.Text().find("unable to register document"), std::string::npos) << body;
  }
}

TEST_F(SessionTest, PollingReadsTheSessionState) {
  const char pending[] = R"({"step":{"state":{"status":"pending","request_id":"R"}}})";
  // The status is already "success", but signature "b" has an empty value, so polling must go on.
  // Stopping on the status alone would give two requests instead of the three counted below.
  const char partly[] = R"({"step":{"state":{"status":"success","request_id":"R"}},
                             "response":{"signatures":[{"sha512":"a","value":"v"},{"sha512":"b","value":""}]}})";
  const char done[] = R"({"step":{"state":{"status":"success","request_id":"R"}},
                           "response":{"signatures":[{"sha512":"a","value":"v"},{"sha512":"b","value":"w"}]}})";
  fake.On(Base::Document, "GET", "/flow/session/s-1/signature",
          std::vector<Answer>{Answer::Json(200, pending), Answer::Json(200, partly), Answer::Json(200, done)});
  // Stands in for the answer to the signing call. Its pending status makes the client poll, and
  // its request ID reappears in the timeout message.
  docapi::model::FileSignResponse first;
  first.RequestID = "R";
  first.Status = "pending";
  first.SignURL = "https://sign.example";  // not examined by the session

  auto result = SessionClient()->PollSignatureResponse(Context(), first, nullptr);
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_EQ(result->Signatures.size(), 2u);
  EXPECT_EQ(result->Signatures[1].FileHash, "b");
  EXPECT_EQ(result->Signatures[1].SignatureValue, "w");
  EXPECT_EQ(fake.Requests(Base::Document, "GET", "/flow/session/s-1/signature").size(), 3u);

  // A session that stays pending gives up after 120 s even with a signing link.
  fake.On(Base::Document, "GET", "/flow/session/s-1/signature", Answer::Json(200, pending));
  // Elapsed() counts from the zero time point, so the clock goes back there; otherwise time slept
  // in the first poll would be added to the second.
  clock.now = {};
  auto timeout = SessionClient()->PollSignatureResponse(Context(), first, nullptr);
  ASSERT_FALSE(timeout);
  // GetError looks at the outermost error without unwrapping, so the timeout also has to be
  // returned unwrapped.
  EXPECT_EQ(errors::GetError(timeout.error())->Message, "timeout when soliciting request R");
  EXPECT_EQ(clock.Elapsed(), 120s);
}

TEST_F(SessionTest, ASuccessfulFirstAnswerNeedsNoPolling) {
  docapi::model::FileSignResponse first;
  // No route is scripted and no signatures are attached: the status alone ends the call, and the
  // empty journal proves that nothing was sent.
  first.Status = "success";
  LogCapture logs;
  ASSERT_TRUE(SessionClient()->PollSignatureResponse(Context(), first, nullptr));
  EXPECT_NE(logs.Text().find("no polling needed"), std::string::npos);
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(SessionTest, A400FromTheSignaturesQueryMeansNoneYet) {
  fake.On(Base::Document, "GET", "/flow/session/s-1/signature",
          std::vector<Answer>{Answer::Json(400, R"({"message":"no signatures"})"),
                              Answer::Json(500, R"({"message":"x"})")});
  LogCapture logs;
  // The scripted answers are used up in order, so this call gets the 400, which counts as success
  // with an empty list, and the later one gets the 500, which stays an error.
  auto none = SessionClient()->GetFilesSignatures(Context(), {"f1", "f2"});
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->Signatures.empty());
  EXPECT_NE(logs.Text().find("Workflow session returned no signatures for the given file IDs."), std::string::npos);
  // The route was scripted without a query, so the fake matches on the path alone. The identifiers
  // are joined by a plain comma that is not percent-encoded.
  EXPECT_EQ(fake.Requests(Base::Document).at(0).target, "/flow/session/s-1/signature?file_ids=f1,f2");

  auto failed = SessionClient()->GetFilesSignatures(Context(), {"f1"});
  ASSERT_FALSE(failed);
  // The body has no code member, and "unknown_error" fills the gap.
  EXPECT_EQ(errors::GetApiError(failed.error())->Code, "unknown_error");
  EXPECT_NE(logs.Text().find("Workflow session returned an error."), std::string::npos);
}

TEST_F(SessionTest, TheNoSignaturesWarningCarriesTheIdentifiersAsAList) {
  fake.On(Base::Document, "GET", "/flow/session/s-1/signature", Answer::Json(400, R"({"message":"no signatures"})"));
  // The shipped form of the warning: "file_ids" is a JSON list, not its printed text.
  auto queue = std::make_shared<logs::RemoteRecordQueue>(16);
  logs::SetDefault(logs::Logger(std::make_shared<logs::RemoteHandler>(logs::Level::Debug, queue)));
  auto none = SessionClient()->GetFilesSignatures(Context(), {"f1", "f2"});
  // Done before the assertions, because a failing ASSERT leaves the test at once and later tests
  // would then keep logging into this queue.
  logs::ResetDefault();
  ASSERT_TRUE(none) << none.error().Text();

  std::optional<nlohmann::ordered_json> warning;
  nlohmann::ordered_json record;
  // Drains the queue until Pop reports something other than a record. Other messages may be queued
  // too, so the warning is picked out by its text, and the optional stays empty if it never came.
  while (queue->Pop(logs::RemoteRecordQueue::Clock::now(), {}, record) == logs::RemoteRecordQueue::PopResult::kRecord) {
    if (record["message"] == "Workflow session returned no signatures for the given file IDs.") warning = record;
  }
  ASSERT_TRUE(warning);
  EXPECT_EQ((*warning)["args"]["file_ids"], nlohmann::ordered_json::parse(R"(["f1","f2"])"));
}

}  // namespace
