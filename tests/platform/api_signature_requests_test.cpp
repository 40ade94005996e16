/*
 * Checks how signature requests are created, changed, read and turned into signing links, by
 * comparing exact targets, bodies and errors. Calls that go out follow one path: fake.On sets the
 * answer, the client sends, and Only returns the recorded request for comparison. A later fake.On
 * for the same route takes over, which tests use to turn a working call into a failing one.
 * Attachment encoding and link building are exercised on the records themselves, with no request,
 * and one call must fail before sending anything.
 */
#include <gtest/gtest.h>

#include <functional>

#include "client_test_support.hpp"
#include "platform/api/time_point.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/encode.hpp"

using namespace norvanta;
using namespace norvanta::client_test;

namespace {

class SignatureRequestsTest : public ApiEndpointTest {
 protected:
  // Builds one richly filled parameter set, whose encoded form must equal the stored golden body.
  // A change to a value here that reaches the body needs the same change in
  // signature_request_create.json.
  static api::CreateSignatureRequestParams FullParams() {
    api::CreateSignatureRequestParams p;
    api::SignatureRequest& s = p.SignatureRequest;
    s.Name = "Ann Lee";
    s.FirstName = "Ann";
    s.LastName = "Lee";
    s.Email = "ann@example.com";
    s.MobilePhone = "+41790000000";
    api::EnvelopeItem item;
    item.Filename = "a.pdf";
    item.LegalWeight = "qes";
    item.Jurisdiction = "ZertES";
    item.CollectionId = 5;
    item.SignaturePositions = {{"p1", "qes", "ZertES", "", 2}};
    // A fixed time keeps the encoded body the same on each run; value() relies on the literal
    // being a valid time.
    item.CreatedAt = json::Time::Parse("2024-03-01T08:00:00Z").value();
    s.EnvelopeItems = {item};
    s.Language = "de";
    s.Attachments = {{"terms.pdf", "https://files.example/terms?a=1&b=2"}};
    s.SendEmail = true;
    s.SignatureCardTemplate = "card";
    s.Reason = "<approval>";
    p.EncryptionParams = api::EncryptionParams{"a2V5", "xor-b58"};
    p.VLMEnabled = true;
    p.IsIndividual = true;
    p.SigningProcessID = "sp-1";
    p.SuccessRedirectURL = "https://ok.example/?x=1&y=2";
    p.FailureRedirectURL = "https://fail.example/";
    p.TeamSpaceID = "team 1";
    return p;
  }
};

TEST_F(SignatureRequestsTest, CreationSendsTheRequestRecordAndReturnsTheOneSigner) {
  // The signer carries an error object with an empty message, which must count as success; a
  // message with text makes creation fail.
  fake.On(Base::Api, "POST", "/signature/no-id/request",
          Answer::Json(200, R"({"signers":[{"id":"sr-1","email":"ann@example.com","signer_token":"tok",
                                            "app_domain":"https://app.example","error":{"message":""}}]})"));
  auto signer = client->CreateSignatureRequestSendingEmail(ctx, FullParams());
  ASSERT_TRUE(signer) << signer.error().Text();
  EXPECT_EQ(signer->ID, "sr-1");
  EXPECT_EQ(signer->SignerToken, "tok");
  auto r = Only();
  // vellumark is sent as true or false in both calls of this test, while team_space_id is dropped
  // when no team is set. The space in the team ID becomes a plus sign in the query.
  EXPECT_EQ(r.target, "/signature/no-id/request?team_space_id=team+1&vellumark=true");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, Golden("signature_request_create.json"));

  // Without options every always-written member is still there, empty.
  fake.ClearJournal();
  ASSERT_TRUE(client->CreateSignatureRequestReturningToken(ctx, {}));
  r = Only();
  EXPECT_EQ(r.target, "/signature/no-id/request?vellumark=false");
  // The body still holds one signer entry though no person was given, and it ends in a newline
  // that the exact comparison includes.
  EXPECT_EQ(r.body, R"({"send_email":false,"link":"","signers":[{"email":"","error":{"message":""},"sign_order":0,)"
                    R"("selective_signing":false}],"filename":"","legal_weight":"","jurisdiction":"","document_id":""})"
                    "\n");
}

TEST_F(SignatureRequestsTest, CreationFailsUnlessTheAnswerHoldsExactlyOneGoodSigner) {
  struct Case {
    const char* name;
    Answer answer;
    std::string error;
    // -1 is what GetStatusCodeFromError is expected to give when the failure came from the
    // answer's content and not from an HTTP error status.
    int status = -1;
  };
  // A null signers list counts as zero signers, and two are refused rather than the first being
  // taken. The signer error is found under ERROR and Message, so names match in any case. The
  // status case leaves error empty, which skips the text check and compares just the 400.
  const Case cases[] = {
      {"no signer", Answer::Json(200, R"({"signers":[]})"), "unexpected amount of signature requests"},
      {"null signers", Answer::Json(200, R"({"signers":null})"), "unexpected amount of signature requests"},
      {"two signers", Answer::Json(200, R"({"signers":[{"id":"a"},{"id":"b"}]})"),
       "unexpected amount of signature requests"},
      {"signer error", Answer::Json(200, R"({"signers":[{"id":"a","ERROR":{"Message":"bad email"}}]})"),
       "error while creating signing request: bad email"},
      {"status", Answer::Json(400, R"({"message":"invalid jurisdiction"})"), "", 400},
  };
  for (const auto& c : cases) {
    fake.On(Base::Api, "POST", "/signature/no-id/request", c.answer);
    auto signer = client->CreateSignatureRequestReturningToken(ctx, {});
    ASSERT_FALSE(signer) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(signer.error().Text(), c.error) << c.name;
    }
    EXPECT_EQ(errors::GetStatusCodeFromError(signer.error()), c.status) << c.name;
  }
}

TEST_F(SignatureRequestsTest, ChangesSendTheirSmallBodies) {
  fake.On(Base::Api, "*", "*", Answer::Status(204));
  api::IdentityData who;
  who.Name = "Bo";
  who.Email = "bo@example.com";
  who.MobilePhone = "+1";  // not sent
  api::NewSignatureRequestFile file{std::nullopt, "doc", "f1", "a.pdf", "https://da.example/f1", "p"};

  struct Case {
    const char* name;
    std::function<Status()> call;
    const char* method;
    const char* target;
    const char* body;
  };
  // Empty values are treated differently per call: a reminder drops its empty message, a delete
  // still writes note as an empty string, and confirm decline writes file_ids as null, not []. An
  // ID in the path is percent-encoded, so u/2 becomes u%2F2, but in a body it stays as given, as
  // sr/1 does in edit.
  const Case cases[] = {
      {"edit", [&] { return client->EditSignatureRequest(ctx, "sr/1", who); }, "POST", "/signature/request",
       R"({"id":"sr/1","name":"Bo","email":"bo@example.com"})"},
      {"reminder", [&] { return client->SendReminder(ctx, "sr-1", "Please & thanks"); }, "POST",
       "/signing-processes/send-invitation", R"({"signature_request_id":"sr-1","message":"Please \u0026 thanks"})"},
      {"reminder without message", [&] { return client->SendReminder(ctx, "sr-1", ""); }, "POST",
       "/signing-processes/send-invitation", R"({"signature_request_id":"sr-1"})"},
      {"add files", [&] { return client->AddFiles(ctx, "sr/1", {file}); }, "POST",
       "/signature/request/sr%2F1/envelopeitems",
       R"({"new_envelope_items":[{"collection_id":null,"document_id":"doc","file_id":"f1","filename":"a.pdf",)"
       R"("file_url":"https://da.example/f1","signature_position":"p"}]})"},
      {"delete all", [&] { return client->DeleteAllSignatureRequests(ctx, "f?1", ""); }, "DELETE",
       "/file/f%3F1/signature/request", R"({"note":""})"},
      {"delete one", [&] { return client->DeleteSignatureRequests(ctx, "f1", "u/2", "gone"); }, "DELETE",
       "/signature/f1/u%2F2", R"({"note":"gone"})"},
      {"confirm decline without files", [&] { return client->ConfirmDeclineSignatureRequest(ctx, "sr-1", {}); }, "POST",
       "/signature/request/sr-1/decline/confirm", R"({"file_ids":null})"},
      {"confirm decline", [&] { return client->ConfirmDeclineSignatureRequest(ctx, "sr-1", {"a", "b"}); }, "POST",
       "/signature/request/sr-1/decline/confirm", R"({"file_ids":["a","b"]})"},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    auto s = c.call();
    ASSERT_TRUE(s) << c.name << ": " << s.error().Text();
    auto r = Only();
    EXPECT_EQ(r.method, c.method) << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.name;
  }

  fake.On(Base::Api, "DELETE", "*", Answer::Status(404));
  auto missing = client->DeleteAllSignatureRequests(ctx, "f1", "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GetStatusCodeFromError(missing.error()), 404);
}

TEST_F(SignatureRequestsTest, ReadsDecodeRequestsAndComments) {
  // The registered path is the encoded one: f/1 is sent as f%2F1 and would otherwise read as two
  // segments.
  fake.On(
      Base::Api, "GET", "/signature/f%2F1/request",
      Answer::Json(200, R"([{"id":"sr-1","signed":true,"signer":{"email":"a@b.c"},"created_at":"0001-01-01T00:00:00Z",
                                 "envelope_items":[{"filename":"a.pdf","status":"signed","signed_at":"2024-02-03T04:05:06Z",
                                                    "declined_at":"0001-01-01T00:00:00Z"}]}])"));
  fake.On(Base::Api, "GET", "/signature/request/sr-1",
          Answer::Json(200, R"({"id":"sr-1","app_domain":"https://app.example"})"));
  fake.On(Base::Api, "GET", "/signature/request/sr-1/comment",
          Answer::Json(200, R"([{"id":"c1","content":"hi","created_at":"2024-01-01T00:00:00+01:00"}])"));
  fake.On(Base::Api, "GET", "/signing-processes/sp-1/comment", Answer::Json(200, "[]"));

  auto list = client->ListSignatureRequests(ctx, "f/1");
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  const auto& sr = (*list)[0];
  EXPECT_TRUE(sr.Signed);
  EXPECT_EQ(sr.Signer.Email, "a@b.c");
  // Midnight UTC on the first day of year 1 stands for an unset time, so a member that is present
  // with this value still reads as zero.
  EXPECT_TRUE(sr.CreatedAt.IsZero());
  ASSERT_EQ(sr.EnvelopeItems.size(), 1u);
  EXPECT_FALSE(sr.EnvelopeItems[0].SignedAt.IsZero());
  EXPECT_TRUE(sr.EnvelopeItems[0].DeclinedAt.IsZero());
  // Zero times of an envelope item are left out; the request's own creation time is written.
  auto text = json::Encode(api::ToJson(sr));
  ASSERT_TRUE(text);
  EXPECT_NE(text->find(R"("created_at":"0001-01-01T00:00:00Z")"), std::string::npos) << *text;
  EXPECT_NE(text->find(R"("signed_at":"2024-02-03T04:05:06Z")"), std::string::npos) << *text;
  EXPECT_EQ(text->find("declined_at"), std::string::npos) << *text;

  auto one = client->GetSignatureRequest(ctx, "sr-1");
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(one->AppDomain, "https://app.example");

  auto comments = client->GetSRComments(ctx, "sr-1");
  ASSERT_TRUE(comments) << comments.error().Text();
  ASSERT_EQ(comments->size(), 1u);
  // The time keeps the offset it was sent with.
  EXPECT_EQ((*comments)[0].CreatedAt.Format(), "2024-01-01T00:00:00+01:00");
  // Equal compares the instant and not the text: midnight at +01:00 is 23:00 UTC on the day
  // before.
  EXPECT_TRUE((*comments)[0].CreatedAt.Equal(json::Time::Parse("2023-12-31T23:00:00Z").value()));

  auto none = client->GetComments(ctx, "sp-1");
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  fake.On(Base::Api, "GET", "/signing-processes/sp-1/comment", Answer::Status(404));
  auto missing = client->GetComments(ctx, "sp-1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GetStatusCodeFromError(missing.error()), 404);

  fake.On(Base::Api, "GET", "/signature/request/sr-1", Answer::Status(200));
  EXPECT_FALSE(client->GetSignatureRequest(ctx, "sr-1"));  // an empty body is no record
}

TEST_F(SignatureRequestsTest, AttachmentIsWrittenWithCapitalURLAndReadUnderAnyCase) {
  api::Attachment a{"f.pdf", "https://x.example/f"};
  EXPECT_EQ(json::Encode(api::ToJson(a)).value(), R"({"filename":"f.pdf","URL":"https://x.example/f"})");
  api::Attachment back;
  // The record is filled through the second argument, so success is asserted before back is read.
  // A missing filename is no failure.
  ASSERT_TRUE(api::FromJson(nlohmann::ordered_json::parse(R"({"url":"u"})"), back));
  EXPECT_EQ(back.URL, "u");
}

// The link takes scheme and host from AppDomain, replaces its path with /sign and adds the request
// ID, plus token and process when they are set. An empty or unparsable domain gives an empty
// string rather than an error.
TEST_F(SignatureRequestsTest, BuildSigningURL) {
  struct Case {
    const char* app_domain;
    const char* token;
    const char* process;
    const char* want;
  };
  // In the third case lang=de and #frag survive, signerToken=old is replaced by tok and not
  // repeated, and the query comes out sorted by name. The ID "sr 1" is written as sr+1. The last
  // domain has a space in its host and gives no link.
  const Case cases[] = {
      {"", "t", "p", ""},
      {"https://app.example", "", "", "https://app.example/sign?signatureRequestID=sr+1"},
      {"https://app.example/some/path?lang=de&signerToken=old#frag", "tok", "sp-1",
       "https://app.example/sign?lang=de&signatureRequestID=sr+1&signerToken=tok&signingProcessID=sp-1#frag"},
      {"https://bad host/", "t", "", ""},
  };
  for (const auto& c : cases) {
    api::SignatureRequestResponse r;
    r.ID = "sr 1";
    r.AppDomain = c.app_domain;
    r.SignerToken = c.token;
    r.SigningProcessID = c.process;
    EXPECT_EQ(r.BuildSigningURL(), c.want) << c.app_domain;
  }
}

// The call must fail on the client's side: the journal stays empty, so no request was sent.
TEST_F(SignatureRequestsTest, EvidenceBySignatureRequestURLIsNotOffered) {
  auto body = client->DownloadEvidencesBySignatureRequestURL(ctx, {"https://x.example", true});
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Text(), "not implemented yet");
  EXPECT_TRUE(fake.Journal().empty());
}

}  // namespace
