/*
 * Checks how a signing request is sent and how its result is awaited. FileSignRequest posts the
 * documents, with the options written into query and headers, and returns a first response;
 * PollSignatureResponse takes such a response and asks for its status until the signatures are
 * there, the service reports a failure or the time runs out. Most polling tests run on the
 * fixture's manual clock, which records pauses instead of waiting, so they can check exact times.
 * The cancellation test uses the real clock, because it must interrupt a real wait.
 */
#include <gtest/gtest.h>

#include <future>

#include "platform/api/norvanta_transport.hpp"
#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"

#include "client_test_support.hpp"

using namespace norvanta;
using namespace norvanta::client_test;
using namespace std::chrono_literals;
using fake::Answer;
using fake::Base;

namespace {

const char kPending[] = R"({"request_id":"R","status":"pending","signatures":[]})";
const char kSigned[] =
    R"({"request_id":"R","status":"success","signatures":[{"file_hash":"h","signature_value":"sig"}]})";
// Reports success while the signature value is still empty; polling must not take this for the
// end.
const char kUnsigned[] =
    R"({"request_id":"R","status":"success","signatures":[{"file_hash":"h","signature_value":""}]})";

// The first response handed to the polling. Its ID "R" matches the "/file/sign/R" routes, and the
// sign URL stays empty except in the test of the signing link.
docapi::model::FileSignResponse Pending(std::string sign_url = {}) {
  docapi::model::FileSignResponse first;
  first.RequestID = "R";
  first.Status = "pending";
  first.SignURL = std::move(sign_url);
  return first;
}

TEST(DocApiSignOptions, QueryAndHeaders) {
  struct Case {
    docapi::FileSignRequestOptions options;
    std::string url;
  } cases[] = {
      {{}, "https://api.example/file/sign"},
      {{{"https://ok.example/a b", ""}, "", "", "", ""},
       "https://api.example/file/sign?success_redirect=https%3A%2F%2Fok.example%2Fa+b"},
      {{{"s", "f"}, "eIDAS", "qes", "", ""},
       "https://api.example/file/sign?failure_redirect=f&jurisdiction=eIDAS&legal_weight=qes&success_redirect=s"},
  };
  for (const auto& c : cases) {
    http::Request request;
    // The old query must vanish even when the options are empty, which shows that writeToRequest
    // replaces the query and does not add to it. The parameters come out in alphabetical order,
    // and empty ones are left out.
    request.url = "https://api.example/file/sign?stale=1";
    c.options.writeToRequest(request);
    EXPECT_EQ(request.url, c.url);
    EXPECT_TRUE(request.header.empty());
  }

  docapi::FileSignRequestOptions signer;
  signer.SignerToken = "tok";
  signer.OTPReference = "otp";
  http::Request request;
  request.url = "https://api.example/file/sign";
  // The two headers start with a value because they are treated differently: the signer token
  // replaces the old one, while the OTP reference is added after the first.
  request.header.Set("Norvanta-Signer-Token", "old");
  request.header.Add("Norvanta-OTP-Reference", "first");
  signer.writeToRequest(request);
  EXPECT_EQ(request.header.Values("Norvanta-Signer-Token"), std::vector<std::string>{"tok"});
  EXPECT_EQ(request.header.Values("Norvanta-OTP-Reference"), (std::vector<std::string>{"first", "otp"}));
}

TEST_F(DocApiTest, FileSignRequestPostsTheDocumentsWithTheOptions) {
  fake.On(Base::Document, "POST", "/file/sign",
          Answer::Json(200, R"({"request_id":"R","status":"pending","sign_url":"https://sign.example"})"));
  docapi::model::FileSignRequest doc;
  doc.ID = "f1";
  doc.Hash = "0xkeccak";
  doc.Hashes = {{"pades", "SHA-512", "0xsha512"}};
  doc.Name = "a&b.pdf";
  doc.DocumentID = "d1";
  // 1714557600 seconds after the epoch is 2024-05-01T10:00:00Z, the text expected in the body.
  doc.SignedAt = json::Time(docapi::model::TimePoint(std::chrono::seconds(1714557600)));
  doc.CollectionID = 5;
  // Shows what an unset field looks like on the wire: the collection ID and the hashes are left
  // out, while hash, name and document ID are sent as empty strings.
  docapi::model::FileSignRequest bare;
  bare.ID = "f2";
  bare.SignedAt = doc.SignedAt;
  docapi::FileSignRequestOptions options;
  options.LegalWeight = "qes";
  options.SignerToken = "tok";

  auto answer = NewClient()->FileSignRequest(Context(), {doc, bare}, options);
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->RequestID, "R");
  EXPECT_EQ(answer->SignURL, "https://sign.example");

  auto journal = fake.Requests(Base::Document, "POST", "/file/sign");
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].target, "/file/sign?legal_weight=qes");
  EXPECT_EQ(journal[0].Header("Norvanta-Signer-Token"), "tok");
  EXPECT_FALSE(journal[0].HasHeader("Norvanta-OTP-Reference"));
  EXPECT_EQ(journal[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(journal[0].body,
            R"([{"id":"f1","collection_id":5,"hash":"0xkeccak","hashes":[{"source":"pades","algorithm":"SHA-512",)"
            R"("value":"0xsha512"}],"name":"a\u0026b.pdf","document_id":"d1","signed_at":"2024-05-01T10:00:00Z"},)"
            R"({"id":"f2","hash":"","name":"","document_id":"","signed_at":"2024-05-01T10:00:00Z"}])");
}

// The body holds a complete record followed by a second value. A reader that stopped after the
// first would report success; here the call fails, and not with an API error, since the service
// did answer 200.
TEST_F(DocApiTest, FileSignRequestReadsTheWholeBodyAsOneAnswer) {
  fake.On(Base::Document, "POST", "/file/sign", Answer::Json(200, R"({"request_id":"R","status":"pending"} {})"));
  auto answer = NewClient()->FileSignRequest(Context(), {}, {});
  ASSERT_FALSE(answer);
  EXPECT_FALSE(errors::GetApiError(answer.error()).has_value()) << answer.error().Text();
}

TEST_F(DocApiTest, FileSignRequestReportsTheServicesRejection) {
  fake.On(Base::Document, "POST", "/file/sign", Answer::Json(400, R"({"message":"invalid jurisdiction"})"));
  auto answer = NewClient()->FileSignRequest(Context(), {}, {});
  ASSERT_FALSE(answer);
  EXPECT_EQ(errors::GetApiError(answer.error())->Code, "invalid_jurisdiction");
}

TEST_F(DocApiTest, PollingEndsWhenEverySignatureIsThere) {
  // One answer for each request, in order; the second has status "success" but no signature value,
  // so a third request is needed.
  fake.On(Base::Document, "GET", "/file/sign/R",
          std::vector<Answer>{Answer::Json(200, kPending), Answer::Json(200, kUnsigned), Answer::Json(200, kSigned)});
  std::vector<std::string> seen;
  // The handler sees each answer, including the one that ends the polling.
  auto done = NewClient()->PollSignatureResponse(
      Context(), Pending(), [&](const docapi::model::FileSignResponse& r) { seen.push_back(r.Status); });
  ASSERT_TRUE(done) << done.error().Text();
  EXPECT_EQ(done->Signatures.at(0).SignatureValue, "sig");
  EXPECT_EQ(seen, (std::vector<std::string>{"pending", "success", "success"}));
  EXPECT_EQ(fake.Requests(Base::Document, "GET", "/file/sign/R").size(), 3u);
  // Three requests with two pauses: the polling asks at once, waits 2 s between requests and does
  // not wait after the last.
  EXPECT_EQ(clock.sleeps, (std::vector<ManualClock::Clock::duration>{2s, 2s}));
}

// Neither half may reach the server. A first response with status "success" comes back as it is
// and the handler is not called; a pending one without a request ID fails with an error carrying
// the caller's trace.
TEST_F(DocApiTest, ImmediateAnswersNeedNoStatusRequest) {
  docapi::model::FileSignResponse first;
  first.Status = "success";
  first.Signatures = {{"h", ""}};  // not examined
  bool called = false;
  auto done = NewClient()->PollSignatureResponse(Context(), first, [&](const auto&) { called = true; });
  ASSERT_TRUE(done);
  EXPECT_EQ(done->Signatures.size(), 1u);

  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  auto no_id = Pending();
  no_id.RequestID.clear();
  auto missing = NewClient()->PollSignatureResponse(*ctx, no_id, nullptr);
  ASSERT_FALSE(missing);
  auto error = errors::GetError(missing.error());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, "unknown_error");
  EXPECT_EQ(error->Message, "missing request ID");
  EXPECT_EQ(error->Trace, tracing::GetTraceContext(*ctx));
  EXPECT_FALSE(called);
  EXPECT_TRUE(fake.Journal().empty());
}

// Any status other than pending or success ends the polling, even an empty one, as the second case
// shows. The status is appended to the message, which therefore ends in a space when it is empty.
TEST_F(DocApiTest, PollingEndsOnAFailureStatus) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"request_id":"R","status":"failed"})", "unsucessfull solicitation with status failed"},
      {R"({"request_id":"R","status":""})", "unsucessfull solicitation with status "},
  };
  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  for (const auto& c : cases) {
    // Registering the route again starts its list anew, so the second case also begins with a
    // pending answer.
    fake.On(Base::Document, "GET", "/file/sign/R",
            std::vector<Answer>{Answer::Json(200, kPending), Answer::Json(200, c.body)});
    int calls = 0;
    auto done = NewClient()->PollSignatureResponse(*ctx, Pending(), [&](const auto&) { ++calls; });
    ASSERT_FALSE(done);
    auto error = errors::GetError(done.error());
    ASSERT_TRUE(error) << done.error().Text();
    EXPECT_EQ(error->Code, "solicitation_failed");
    EXPECT_EQ(error->Message, c.message);
    EXPECT_EQ(error->Trace, tracing::GetTraceContext(*ctx));
    EXPECT_EQ(calls, 2);  // the handler saw the failed answer too
  }
}

TEST_F(DocApiTest, PollingGivesUpAtTheDeadline) {
  // A single answer, unlike a list, is given to every request, so the signature never comes.
  fake.On(Base::Document, "GET", "/file/sign/R", Answer::Json(200, kPending));
  LogCapture logs;
  auto done = NewClient()->PollSignatureResponse(Context(), Pending(), nullptr);
  ASSERT_FALSE(done);
  auto error = errors::GetError(done.error());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Code, "solicitation_failed");
  EXPECT_EQ(error->Message, "timeout when soliciting request R");
  // With a pause of 2 s the requests fall at 0, 2 and so on up to 118 s. The pause after the
  // sixtieth reaches 120 s, and no further request is sent.
  EXPECT_EQ(clock.Elapsed(), 120s);
  EXPECT_EQ(fake.Requests(Base::Document).size(), 60u);
  EXPECT_NE(logs.Text().find("timeout when soliciting request"), std::string::npos);
}

// A cancelled context (Ctrl-C, a Local API caller who left) ends a polling's wait at once, not at
// the next status request an hour later.
TEST_F(DocApiTest, ACancelledContextEndsTheWaitAtOnce) {
  fake.On(Base::Document, "GET", "/file/sign/R", Answer::Json(200, kPending));
  docapi::ClientOptions options;
  options.Polling.period = std::chrono::hours(1);  // the real clock: nothing moves it on
  auto client = docapi::NewClient(nullptr, Base(), "", options);
  auto [ctx, cancel] = Context().WithCancel();
  // The context is copied into the lambda by name, since C++17 does not let a lambda capture a
  // structured binding by reference. The polling needs its own thread because this one has to
  // cancel it.
  auto polling =
      std::async(std::launch::async, [&, ctx = ctx] { return client->PollSignatureResponse(ctx, Pending(), nullptr); });
  // Cancelling only after the first request has arrived makes sure that the polling is under way;
  // 120 s is merely an upper limit.
  ASSERT_TRUE(fake.WaitForRequests(1, 120s));
  cancel();
  // The 30 s leave room for a slow machine yet stay far below the period of an hour, so a wait
  // that ignored the cancellation would be noticed.
  ASSERT_EQ(polling.wait_for(30s), std::future_status::ready) << "the wait went on after the cancellation";
  auto done = polling.get();
  ASSERT_FALSE(done);
  // Cancelled in the pause, or while a status request was under way.
  EXPECT_NE(done.error().Text().find("context canceled"), std::string::npos) << done.error().Text();
  EXPECT_EQ(fake.Requests(Base::Document).size(), 1u);
}

TEST_F(DocApiTest, ASigningLinkGivesTheSignerAnHour) {
  fake.On(Base::Document, "GET", "/file/sign/R", Answer::Json(200, kPending));
  docapi::ClientOptions options;
  // A pause of 60 s over 3600 s gives the 60 requests counted below.
  options.Polling = clock.Timing(60s);
  auto client = docapi::NewClient(nullptr, Base(), "", options);
  auto done = client->PollSignatureResponse(Context(), Pending("https://sign.example/x"), nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(errors::GetError(done.error())->Message, "timeout when soliciting request R");
  EXPECT_EQ(clock.Elapsed(), 3600s);
  EXPECT_EQ(fake.Requests(Base::Document).size(), 60u);
}

// A status request that fails ends the polling with an error in two layers: the outer one has the
// code for the status, and its Cause is the API error with the service's own status and message.
TEST_F(DocApiTest, AFailedStatusRequestIsMappedLikeAnyServiceFailure) {
  struct Case {
    int status;
    const char* code;
  } cases[] = {{401, "unauthorized"}, {403, "forbidden"}, {500, "unknown_error"}};
  for (const auto& c : cases) {
    fake.On(Base::Document, "GET", "/file/sign/R", Answer::Json(c.status, R"({"message":"no"})"));
    auto done = NewClient()->PollSignatureResponse(Context(), Pending(), nullptr);
    ASSERT_FALSE(done);
    auto error = errors::GetError(done.error());
    ASSERT_TRUE(error) << done.error().Text();
    EXPECT_EQ(error->Code, c.code);
    auto cause = errors::GetApiError(error->Cause);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->StatusCode, c.status);
    EXPECT_EQ(cause->Message, "no");
  }
}

}  // namespace
