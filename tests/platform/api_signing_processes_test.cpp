/*
 * Runs the client's calls for signing processes, evidence, identities and signing status against a
 * scripted fake service. Each test sets an answer with fake.On, makes the call through client,
 * then checks two things: the target and body that went out, read from the fake's journal, and the
 * record or error that came back. Routes and journal live as long as the test, so setting a path
 * again replaces its answer, and a test that uses Only() repeatedly clears the journal in between.
 * Expected JSON is compared as exact text, which makes member order and left-out members part of
 * the check.
 */
#include <gtest/gtest.h>

#include "client_test_support.hpp"
#include "platform/api/time_point.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/encode.hpp"

using namespace norvanta;
using namespace norvanta::client_test;

namespace {

class SigningProcessesTest : public ApiEndpointTest {};

// Zero, negative, false and empty parameters must leave no key behind, so the first two cases give
// a bare path. The names shift on the way out: Sort travels as "by" and Direction as "sort". The
// sort field "name" becomes process_name, while "created_at" passes unchanged, and the direction
// keeps its case, as "ASC" shows.
TEST_F(SigningProcessesTest, ListWritesOnlyTheGivenQueryKeys) {
  struct Case {
    const char* name;
    api::ListSigningProcessParams params;
    const char* target;
  };
  auto params = [](std::int64_t page, std::int64_t size, bool include, const char* sort, const char* dir) {
    api::ListSigningProcessParams p;
    p.Page = page;
    p.Size = size;
    p.IncludeEmpty = include;
    p.Sort = sort;
    p.Direction = dir;
    return p;
  };
  const Case cases[] = {
      {"nothing", params(0, 0, false, "", ""), "/signing-processes"},
      {"negative page", params(-1, 0, false, "", ""), "/signing-processes"},
      {"everything", params(2, 10, true, "name", "desc"),
       "/signing-processes?by=process_name&include_empty=true&page=2&size=10&sort=desc"},
      {"other sort field", params(0, 5, false, "created_at", "ASC"),
       "/signing-processes?by=created_at&size=5&sort=ASC"},
  };
  // One route serves the whole table because it is matched on the path without the query.
  fake.On(Base::Api, "GET", "/signing-processes", Answer::Json(200, R"({"content":[],"page":0})"));
  for (const auto& c : cases) {
    // Drops the previous case's request so that Only() finds just this one. The route set above
    // the loop stays in place.
    fake.ClearJournal();
    ASSERT_TRUE(client->ListSigningProcesses(ctx, c.params)) << c.name;
    // The target is compared whole, so an extra key or another key order fails the case.
    EXPECT_EQ(Only().target, c.target) << c.name;
  }
}

// The same member is treated differently by two calls: the list drops signature_requests from its
// entries, while reading a single process keeps them.
TEST_F(SigningProcessesTest, ListedProcessesCarryNoSignatureRequests) {
  fake.On(Base::Api, "GET", "/signing-processes",
          Answer::Json(200, R"({"content":[{"process_id":"p1","name":"n","total":3,"signed":1,
                                             "created_at":"2024-04-04T10:00:00Z",
                                             "signature_requests":[{"id":"sr-1"},{"id":"sr-2"}]}],
                                 "total_pages":4,"total_elements":31,"page":1})"));
  auto list = client->ListSigningProcesses(ctx, {});
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_EQ(list->TotalPages, 4);
  EXPECT_EQ(list->TotalElements, 31);
  ASSERT_EQ(list->Content.size(), 1u);
  EXPECT_EQ(list->Content[0].ID, "p1");
  EXPECT_EQ(list->Content[0].Total, 3);
  // The answer did hold two requests for p1, so an empty list here means they were dropped on
  // reading.
  EXPECT_TRUE(list->Content[0].SignatureRequests.empty());

  // Reading one process keeps them.
  fake.On(Base::Api, "GET", "/signing-processes/*",
          Answer::Json(200, R"({"process_id":"p/1","signature_requests":[{"id":"sr-1"}]})"));
  // The slash belongs to the id and has to leave as %2F. Unescaped it would split the id into two
  // path segments and name another resource.
  auto one = client->GetSigningProcess(ctx, "p/1");
  ASSERT_TRUE(one) << one.error().Text();
  EXPECT_EQ(one->SignatureRequests.size(), 1u);
  // The list call's request is still in the journal, so the newest entry is the one to look at.
  EXPECT_EQ(fake.Requests(Base::Api).back().target, "/signing-processes/p%2F1");
}

// An empty page is written back with its empty list; a page without one has none.
TEST_F(SigningProcessesTest, AnEmptyPageKeepsItsEmptyList) {
  // Each answer is decoded and written back. Only "content":[] comes back as an empty list; null
  // and a missing member both come back as null, and absent counts become 0. In the last case the
  // entry's empty tag_ids is left out, while its empty name, owner_uid and status are written.
  struct Case {
    const char* answer;
    const char* written;
  } cases[] = {
      {R"({"content":[],"page":2})", R"({"content":[],"total_pages":0,"total_elements":0,"page":2})"},
      {R"({"content":null,"page":2})", R"({"content":null,"total_pages":0,"total_elements":0,"page":2})"},
      {R"({"page":2})", R"({"content":null,"total_pages":0,"total_elements":0,"page":2})"},
      {R"({"content":[{"process_id":"p","created_at":"2024-04-04T10:00:00Z","tag_ids":[]}]})",
       R"({"content":[{"process_id":"p","name":"","owner_uid":"","created_at":"2024-04-04T10:00:00Z","status":"",)"
       R"("is_individual":false,"total":0,"signed":0,"cancelled":0}],"total_pages":0,"total_elements":0,"page":0})"},
  };
  for (const auto& c : cases) {
    // Takes the place of the previous round's answer for the same path.
    fake.On(Base::Api, "GET", "/signing-processes", Answer::Json(200, c.answer));
    auto list = client->ListSigningProcesses(ctx, {});
    ASSERT_TRUE(list) << c.answer << ": " << list.error().Text();
    // Encoding returns a result that may be a failure, so it is checked before its text is used.
    auto text = json::Encode(api::ToJson(*list));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.written) << c.answer;
  }
}

TEST_F(SigningProcessesTest, CreateAndCancel) {
  // Creating accepts 201 as success, and cancelling below accepts a 204 without a body. CheckQES,
  // further down, treats 201 as a failure.
  fake.On(Base::Api, "POST", "/signing-processes", Answer::Json(201, R"({"process_id":"p1","status":"open"})"));
  fake.On(Base::Api, "POST", "/signing-processes/*/cancel", Answer::Status(204));

  api::CreateSigningProcessRequest request;
  request.Name = "Q3 <contracts>";
  request.TeamSpaceID = "ts/1";
  auto created = client->CreateSigningProcess(ctx, request);
  ASSERT_TRUE(created) << created.error().Text();
  EXPECT_EQ(created->ID, "p1");
  auto r = Only();
  EXPECT_EQ(r.target, "/signing-processes?team_space_id=ts%2F1");
  EXPECT_EQ(r.body, R"({"name":"Q3 \u003ccontracts\u003e","team_space_id":"ts/1"})");

  fake.ClearJournal();
  // An emptied team space has to vanish from both places, leaving no bare "team_space_id=" in the
  // query.
  request.TeamSpaceID.clear();
  request.SendEmail = true;
  // A default signer shows which members are written even when unset: email, error, sign_order and
  // selective_signing. Its other members stay out of the body.
  request.Signers = {api::SignatureRequest{}};
  ASSERT_TRUE(client->CreateSigningProcess(ctx, request));
  r = Only();
  EXPECT_EQ(r.target, "/signing-processes");
  EXPECT_EQ(r.body,
            R"({"name":"Q3 \u003ccontracts\u003e","send_email":true,"signers":[{"email":"","error":{"message":""},)"
            R"("sign_order":0,"selective_signing":false}]})");

  // An empty note gives the body {} instead of a "note" member with an empty text. The id "p?1"
  // must leave as p%3F1, since a plain question mark would end the path and start a query.
  for (auto [note, body] : {std::pair{"", "{}"}, std::pair{"no longer needed", R"({"note":"no longer needed"})"}}) {
    fake.ClearJournal();
    ASSERT_TRUE(client->CancelSigningProcess(ctx, "p?1", note));
    r = Only();
    EXPECT_EQ(r.target, "/signing-processes/p%3F1/cancel");
    EXPECT_EQ(r.body, body);
  }
}

// The evidence comes back as a reader the caller drains and closes. Partial reads continue where
// the last one stopped, the end is a successful read of 0 bytes, and reading after Close is a
// failure.
TEST_F(SigningProcessesTest, DownloadEvidenceHandsTheBodyToTheCaller) {
  fake.On(Base::Api, "GET", "/user/identity/*/evidence", Answer::Text(200, "PK\x03\x04 zip bytes"));
  auto body = client->DownloadEvidence(ctx, "id/1");
  ASSERT_TRUE(body) << body.error().Text();
  EXPECT_EQ(Only().target, "/user/identity/id%2F1/evidence");
  char first[2];
  ASSERT_EQ((*body)->Read(first, 2).value(), 2u);
  // The buffer has no terminating zero, so the length is given explicitly.
  EXPECT_EQ(std::string(first, 2), "PK");
  EXPECT_EQ(api::ReadAll(**body).value(), "\x03\x04 zip bytes");
  EXPECT_EQ((*body)->Read(first, 2).value(), 0u);
  ASSERT_TRUE((*body)->Close());
  EXPECT_FALSE((*body)->Read(first, 2));

  // A refusal shows up as a failed call, before the caller gets a reader, and carries both the
  // status and the not-found code.
  fake.On(Base::Api, "GET", "/user/identity/*/evidence", Answer::Status(404));
  auto missing = client->DownloadEvidence(ctx, "id-2");
  ASSERT_FALSE(missing);
  auto api_error = errors::GetApiError(missing.error());
  ASSERT_TRUE(api_error);
  EXPECT_EQ(api_error->StatusCode, 404);
  EXPECT_EQ(api_error->Code, errors::api_codes::kNotFound);
}

// Three different calls share one journal, and their requests are checked by index at the end, so
// reordering the calls means reordering those checks.
TEST_F(SigningProcessesTest, Identities) {
  // The second entry spells its member "UID", which has to be read like "uid".
  fake.On(Base::Api, "GET", "/file/*/signature/identity",
          Answer::Json(200, R"([{"uid":"i1","status":"verified"},{"UID":"i2"}])"));
  fake.On(Base::Api, "POST", "/user/identity/verify", Answer::Json(200, R"({"status":"pending"})"));
  fake.On(Base::Api, "GET", "/user/identity/*", Answer::Json(200, R"({"uid":"i/1","status":"approved"})"));
  // The capture must exist before GetFileIdentities runs, because the line looked for below is
  // logged during that call.
  LogCapture logs;

  auto identities = client->GetFileIdentities(ctx, "f 1");
  ASSERT_TRUE(identities) << identities.error().Text();
  ASSERT_EQ(identities->size(), 2u);
  EXPECT_EQ((*identities)[1].UID, "i2");
  // The log holds the file id as the caller gave it, "f 1", not the escaped f%201 of the request,
  // and the count equals the two identities returned.
  EXPECT_NE(logs.Text().find(R"(msg="Successfully got evidences for file" evidences_count=2 file_id="f 1")"),
            std::string::npos)
      << logs.Text();

  api::Identity sent;
  sent.UID = "i1";
  sent.Email = "a@b.c";
  sent.IdentificationMethod = "video";
  auto verified = client->VerifyIdentity(ctx, sent);
  ASSERT_TRUE(verified) << verified.error().Text();
  // The answer holds nothing but a status. It is laid over the record that was sent, so the status
  // changes and members the answer lacks keep their sent values.
  EXPECT_EQ(verified->Status, "pending");
  EXPECT_EQ(verified->UID, "i1");  // kept from the sent record
  EXPECT_EQ(verified->Email, "a@b.c");

  auto identity = client->GetIdentity(ctx, "i/1");
  ASSERT_TRUE(identity) << identity.error().Text();
  EXPECT_EQ(identity->Status, "approved");

  auto requests = fake.Requests(Base::Api);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/file/f%201/signature/identity");
  // The client adds this query itself, as it does simplified-status=true when reading one
  // identity; the caller passes neither.
  EXPECT_EQ(requests[1].target, "/user/identity/verify?other-user=true");
  EXPECT_EQ(requests[1].body,
            R"({"uid":"i1","user_uid":"","issuer":"","status":"","verification_url":"","verification_id":"",)"
            R"("evidence_url":"","proof":"","name":"","given_name":"","family_name":"","birthday":"",)"
            R"("email":"a@b.c","identification_method":"video"})");
  EXPECT_EQ(requests[2].target, "/user/identity/i%2F1?simplified-status=true");
}

// Only 200 counts as success here. Other answers become plain errors made from the body's message,
// without an ApiError and without a status to recover, unlike the 404 of DownloadEvidence.
TEST_F(SigningProcessesTest, CheckQESHasItsOwnStatusRules) {
  struct Case {
    const char* name;
    Answer answer;
    size_t want_count;       // statuses returned on success
    // Also picks the branch below: an empty text marks the case as a success, and want_count is
    // read just for those.
    std::string want_error;  // exact text; "*" any decoding error
  };
  // Besides the status, the shape of a 200 matters: a bare list is refused, and so is text after a
  // complete object. For the 500 the body is not JSON, so there is no message to pass on and the
  // decoding error is reported instead.
  const Case cases[] = {
      {"200 with the list under any case",
       Answer::Json(200, R"({"statusforsigningresponse":[{"jurisdiction":"ZertES","signatureLevel":"qes",
                              "status":"USER_SIGNING_STATUS_OK","expirationDate":"2025-01-01T00:00:00Z"},
                             {"jurisdiction":"eIDAS","status":"USER_SIGNING_STATUS_EXPIRE_SOON"}]})"),
       2, ""},
      {"200 with a bare list", Answer::Json(200, "[]"), 0, "*"},
      {"200 with trailing text", Answer::Json(200, R"({"StatusForSigningResponse":[]} x)"), 0, "*"},
      {"422 with a message", Answer::Json(422, R"({"message":"m"})"), 0, "m"},
      {"201 is a failure", Answer::Json(201, R"({"message":"created"})"), 0, "created"},
      {"500 that is not JSON", Answer::Text(500, "<html>"), 0, "*"},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    fake.On(Base::Api, "POST", "/user/identity/signing-status", c.answer);
    auto statuses = client->CheckQES(ctx, {"+41 79 000 00 00"});
    auto r = Only();
    EXPECT_EQ(r.body, R"({"phone_number":"+41 79 000 00 00"})") << c.name;
    if (c.want_error.empty()) {
      ASSERT_TRUE(statuses) << c.name << ": " << statuses.error().Text();
      ASSERT_EQ(statuses->StatusForSigningResponse.size(), c.want_count) << c.name;
      // Every success case needs a first entry with the level and date checked here. An empty list
      // would be indexed out of range.
      const auto& first = statuses->StatusForSigningResponse[0];
      EXPECT_EQ(first.SignatureLevel, "qes");
      EXPECT_EQ(first.ExpirationDate.Format(), "2025-01-01T00:00:00Z");
      continue;
    }
    ASSERT_FALSE(statuses) << c.name;
    if (c.want_error != "*") {
      EXPECT_EQ(statuses.error().Text(), c.want_error) << c.name;
      // -1 is the answer for an error that carries no HTTP status.
      EXPECT_EQ(errors::GetStatusCodeFromError(statuses.error()), -1) << c.name;
      EXPECT_FALSE(errors::GetApiError(statuses.error())) << c.name;
    }
  }
}

// Times of any year, at any offset, are read and written back as the service sent them: a
// "never" expiry does not fail the whole answer.
TEST_F(SigningProcessesTest, FarAndOffsetTimesComeBackAsSent) {
  // The second date has to keep its +02:00. Turning it into 08:00:00Z would name the same instant
  // but change the text.
  fake.On(Base::Api, "POST", "/user/identity/signing-status", Answer::Json(200, R"({"StatusForSigningResponse":[
                                 {"jurisdiction":"ZertES","status":"OK","expirationDate":"9999-12-31T23:59:59Z"},
                                 {"jurisdiction":"eIDAS","status":"OK","expirationDate":"2030-01-01T10:00:00+02:00"}]})"));
  auto statuses = client->CheckQES(ctx, {"+41 79 000 00 00"});
  ASSERT_TRUE(statuses) << statuses.error().Text();
  ASSERT_EQ(statuses->StatusForSigningResponse.size(), 2u);
  EXPECT_EQ(
      api::ToJson(*statuses).dump(),
      R"({"StatusForSigningResponse":[)"
      R"({"jurisdiction":"ZertES","signatureLevel":"","status":"OK","expirationDate":"9999-12-31T23:59:59Z"},)"
      R"({"jurisdiction":"eIDAS","signatureLevel":"","status":"OK","expirationDate":"2030-01-01T10:00:00+02:00"}]})");

  // Covers the same rule at three depths: the process, a request in it and an item in that
  // request. The first time combines an early year, a fraction and a negative offset; it must not
  // become 17:00 UTC, and .25 must not be padded with zeroes.
  fake.On(Base::Api, "GET", "/signing-processes/p1",
          Answer::Json(200, R"({"process_id":"p1","created_at":"0500-06-15T12:00:00.25-05:00",
                                "signature_requests":[{"id":"sr","created_at":"2030-01-01T10:00:00+02:00",
                                  "envelope_items":[{"filename":"a.pdf","signed_at":"9999-12-31T23:59:59Z"}]}]})"));
  auto process = client->GetSigningProcess(ctx, "p1");
  ASSERT_TRUE(process) << process.error().Text();
  auto written = api::ToJson(*process);
  EXPECT_EQ(written["created_at"], "0500-06-15T12:00:00.25-05:00");
  EXPECT_EQ(written["signature_requests"][0]["created_at"], "2030-01-01T10:00:00+02:00");
  EXPECT_EQ(written["signature_requests"][0]["envelope_items"][0]["signed_at"], "9999-12-31T23:59:59Z");
}

}  // namespace
