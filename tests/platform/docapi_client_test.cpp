/*
 * Drives document clients against a fake server and compares what went over the wire with what the
 * caller got back. Most tests register answers with fake.On, build a client, make calls and then
 * read the journal, whose entries stand in call order, so the indexes follow the order of the
 * calls. The first two tests need no server: they check how a base URL picks the client type and
 * how a status and body turn into an error. Later tests cover escaping, credentials, short links
 * and the settings a derived client inherits.
 */
#include <gtest/gtest.h>

#include "platform/api/norvanta_transport.hpp"
#include "platform/docapi/default_client.hpp"
#include "platform/docapi/status_error.hpp"
#include "platform/docapi/workflow_session_client.hpp"
#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"

#include "client_test_support.hpp"
#include "support/bytes_source.hpp"

using namespace norvanta;
using namespace norvanta::client_test;
using fake::Answer;
using fake::Base;

namespace {

// The cases pin the rule that a session base has a path segment "session" followed by a non-empty
// one. So "/api/session/" fails for its empty last segment, "/api/sessions/abc" for the longer
// word, while anything may stand before or after the pair.
TEST(DocApiSession, TheBaseURLChoosesTheClientKind) {
  struct Case {
    const char* url;
    bool session;
  } cases[] = {
      {"https://api.example/api/session/abc", true},
      {"https://api.example/x/session/abc/more", true},
      {"https://api.example/session/a", true},
      {"https://api.example/api/session/", false},
      {"https://api.example/api/session", false},
      {"https://api.example/api/sessions/abc", false},
      {"https://api.example/?next=/session/abc", false},  // the query is not the path
      {"%zz", false},                                     // does not parse
      {"https://api.example", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(docapi::isWorkflowSessionBaseURL(c.url), c.session) << c.url;
    // A URL that does not parse still yields a client, of the ordinary kind, and GetApiBase
    // returns the text unchanged.
    auto client = docapi::NewClient(nullptr, c.url, "");
    // The cast to a pointer gives null for any other client type, so this ties the object really
    // built to the answer of isWorkflowSessionBaseURL.
    EXPECT_EQ(dynamic_cast<docapi::workflowSessionClient*>(client.get()) != nullptr, c.session) << c.url;
    EXPECT_EQ(client->GetApiBase(), c.url);
  }
}

// The status chooses the code, with one exception: a 400 whose message is "invalid jurisdiction"
// gets a code of its own, while the same message under 422 stays "unknown_error". The message
// comes from the JSON record when the body is one. An empty body or HTML falls back to a text
// holding status and body, whereas "{}" is a valid record and leaves the message empty.
TEST(DocApiStatus, ErrorAnswersBecomeApiErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {400, R"({"message":"invalid jurisdiction"})", "invalid_jurisdiction", "invalid jurisdiction"},
      {422, R"({"message":"invalid jurisdiction"})", "unknown_error", "invalid jurisdiction"},
      {400, R"({"message":"other"})", "unknown_error", "other"},
      {401, R"({"message":"expired"})", "unauthorized", "expired"},
      {404, "", "not_found", "error response from the server status: 404, body: "},
      {409, "{}", "conflict", ""},
      {500, "<html>down</html>", "unknown_error",
       "error response from the server status: 500, body: <html>down</html>"},
      // Not the error record: the body text is kept, and the code cannot come from it.
      {400, R"("invalid jurisdiction")", "unknown_error",
       R"(error response from the server status: 400, body: "invalid jurisdiction")"},
      {400, R"({"message":7})", "unknown_error", R"(error response from the server status: 400, body: {"message":7})"},
  };
  // The context gets a trace first, since each error is compared with that trace below.
  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  for (const auto& c : cases) {
    http::Response response;
    response.status = c.status;
    response.body = c.body;
    auto s = docapi::statusCodeToError(*ctx, response);
    // The result is false for an error status; the status, code, message and trace are then read
    // from the API error found within s.error().
    ASSERT_FALSE(s) << c.status << " " << c.body;
    auto api = errors::GetApiError(s.error());
    ASSERT_TRUE(api) << s.error().Text();
    EXPECT_EQ(api->StatusCode, c.status);
    EXPECT_EQ(api->Code, c.code) << c.body;
    EXPECT_EQ(api->Message, c.message);
    EXPECT_EQ(api->Trace, tracing::GetTraceContext(*ctx));
  }
  http::Response ok;
  // 399 is the last status below the error range, which starts at 400. The body is not JSON, so
  // this also shows that a non-error answer passes whatever its body holds.
  ok.status = 399;
  ok.body = "not json";
  EXPECT_TRUE(docapi::statusCodeToError(Context(), ok));
}

// The identifiers hold characters with a meaning in URLs, so a missing escape would change the
// path or query seen in the journal. The answers carry an unknown field and a null list, which
// decoding must accept.
TEST_F(DocApiTest, ReadsSendEscapedIdentifiersAndDecodeTheAnswers) {
  fake.On(Base::Document, "GET", "/user", Answer::Json(200, R"({"UID":"u-1","extra":true})"));
  fake.On(Base::Document, "GET", "/signature",
          Answer::Json(200, R"({"signatures":[{"id":"s1","signed_at":"2024-05-01T10:00:00Z","file_hash":"h",
                                "signature_value":"v","crls":["c"],"ocsps":null}]})"));
  fake.On(Base::Document, "GET", "/signature/*/request",
          Answer::Json(200, R"([{"id":"r1","envelope_items":[{"link":"l","filename":"a.pdf","file_id":"f"}],
                                "requester":{"uid":"q"},"signer":{"uid":"s"}}])"));
  fake.On(Base::Document, "GET", "/signature/request/*", Answer::Json(200, R"({"id":"r2"})"));
  auto client = NewClient();

  auto user = client->User(Context());
  ASSERT_TRUE(user) << user.error().Text();
  EXPECT_EQ(user->UID, "u-1");

  // In the query a space becomes "+", and the comma inside "a,b" becomes %2C. Without that the
  // server would read four identifiers instead of three.
  auto signatures = client->GetFilesSignatures(Context(), {"a,b", "c d", "e/f"});
  ASSERT_TRUE(signatures) << signatures.error().Text();
  ASSERT_EQ(signatures->Signatures.size(), 1u);
  EXPECT_EQ(signatures->Signatures[0].SignatureValue, "v");
  EXPECT_EQ(signatures->Signatures[0].CRLs, std::vector<std::string>{"c"});

  auto list = client->ListFileSignatureRequests(Context(), "f/1?x");
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 1u);
  // The JSON name "link" lands in DigitalArchiveLink, so the member name and the wire name differ
  // here.
  EXPECT_EQ((*list)[0].EnvelopeItems.at(0).DigitalArchiveLink, "l");
  EXPECT_EQ((*list)[0].Signer.UID, "s");

  auto request = client->GetSignatureRequest(Context(), "r#2");
  ASSERT_TRUE(request) << request.error().Text();
  EXPECT_EQ(request->ID, "r2");

  auto journal = fake.Requests(Base::Document);
  // An assertion rather than an expectation, because the indexes below would run past the end of a
  // shorter journal. Entry 0 is the /user request.
  ASSERT_EQ(journal.size(), 4u);
  // Each identifier is escaped on its own; only the separators are commas.
  EXPECT_EQ(journal[1].target, "/signature?file_ids=a%2Cb,c+d,e%2Ff");
  // Unescaped, the "/" in "f/1?x" would add a path segment and the "?" would start a query,
  // cutting off "/request".
  EXPECT_EQ(journal[2].target, "/signature/f%2F1%3Fx/request");
  // A bare "#" would start a fragment, which is not sent, and the server would be asked for "r"
  // instead of "r#2".
  EXPECT_EQ(journal[3].target, "/signature/request/r%232");
  for (const auto& r : journal) {
    // The calls above passed a plain Context(), yet each request carries a traceparent as well as
    // the client's Authorization value.
    EXPECT_EQ(r.Header("Authorization"), "Bearer conf");
    EXPECT_FALSE(r.Header("traceparent").empty());
  }
}

// Left as they are, "." and ".." are dot segments: resolving "/signature/request/.." gives
// "/signature/", another endpoint altogether. Ordinary escaping leaves dots alone, since they are
// unreserved characters, so they need a case of their own.
TEST_F(DocApiTest, DotIdentifiersStayInTheirSegment) {
  fake.On(Base::Document, "GET", "/signature/request/*", Answer::Json(200, R"({"id":"x"})"));
  fake.On(Base::Document, "GET", "/signature/*/request", Answer::Json(200, "[]"));
  auto client = NewClient();
  ASSERT_TRUE(client->GetSignatureRequest(Context(), ".."));
  ASSERT_TRUE(client->ListFileSignatureRequests(Context(), "."));
  auto journal = fake.Requests(Base::Document);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].target, "/signature/request/%2E%2E");
  EXPECT_EQ(journal[1].target, "/signature/%2E/request");
}

TEST_F(DocApiTest, SignatureQueryFailuresAreLoggedAndReturned) {
  fake.On(Base::Document, "GET", "/signature", Answer::Json(500, R"({"message":"down"})"));
  // The capture must exist before the call, or the line logged during it would be missed.
  LogCapture logs;
  auto answer = NewClient()->GetFilesSignatures(Context(), {"f"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(errors::GetStatusCodeFromError(answer.error()), 500);
  EXPECT_NE(logs.Text().find("Could not fetch files signatures."), std::string::npos);
}

TEST_F(DocApiTest, ShortenerPutWantsExactly200) {
  // A list of answers is served in order: the first call gets 200, the second 201.
  fake.On(Base::Document, "POST", "/shortener", std::vector<Answer>{Answer::Status(200), Answer::Status(201)});
  auto client = NewClient();
  ASSERT_TRUE(client->ShortenerPut(Context(), "abc", "https://da.example/x?y=1&z=<"));
  auto second = client->ShortenerPut(Context(), "abc", "u");
  ASSERT_FALSE(second);
  // 201 is no error status for statusCodeToError, which passes everything up to 399, so this
  // failure comes from a stricter check of the call itself.
  EXPECT_EQ(second.error().Text(), "unexpected status code 201");

  auto journal = fake.Requests(Base::Document, "POST", "/shortener");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].body, R"({"identifier":"abc","fileURL":"https://da.example/x?y=1\u0026z=\u003c"})");
  EXPECT_EQ(journal[0].Header("Content-Type"), "application/json");
}

// The three scripted answers meet the three uploads in turn: a JSON string, which is the
// identifier, then an object, which is valid JSON but no identifier, and last an error status.
TEST_F(DocApiTest, StoragePutSendsBytesAndReadsTheIdentifier) {
  fake.On(Base::Document, "POST", "/storage",
          std::vector<Answer>{Answer::Json(200, R"("doc-1")"), Answer::Json(200, R"({"id":"x"})"),
                              Answer::Json(413, R"({"message":"too big"})")});
  auto client = NewClient();
  // The length 7 counts two control bytes and five letters; without it the string would end at the
  // leading zero byte and be empty. The literal is split because "b" is a hex digit, so
  // "\x01bytes" would be read as the single byte 0x1b followed by "ytes".
  auto id = client->StoragePut(Context(), test_support::SourceOf(std::string("\x00\x01"
                                                                             "bytes",
                                                                             7)));
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_EQ(*id, "doc-1");
  EXPECT_FALSE(client->StoragePut(Context(), test_support::SourceOf("x")));  // not a JSON text
  auto too_big = client->StoragePut(Context(), test_support::SourceOf("x"));
  // The service's 413 must survive in the returned error, so that a caller can tell a document
  // that is too large from other failures.
  ASSERT_FALSE(too_big);
  EXPECT_EQ(errors::GetStatusCodeFromError(too_big.error()), 413);

  auto journal = fake.Requests(Base::Document, "POST", "/storage");
  EXPECT_EQ(journal[0].body, std::string("\x00\x01"
                                         "bytes",
                                         7));
  EXPECT_EQ(journal[0].Header("Content-Type"), "application/octet-stream");
}

TEST_F(DocApiTest, DocumentLockKeepsTheCallersTraceAndSkipLockQuery) {
  // The star covers the rest of the path, slashes included, so one route serves both lock
  // requests.
  fake.On(Base::Document, "POST", "/lock/*",
          Answer::Json(200, R"({"access_token":"tok","expires_at":20,"issued_at":10})"));
  auto ctx = tracing::UpdateTraceContext(Context());
  ASSERT_TRUE(ctx);
  auto client = NewClient();

  auto lock = client->AcquireDocumentLock(*ctx, "bucket/1", "doc", true);
  ASSERT_TRUE(lock) << lock.error().Text();
  EXPECT_EQ(lock->AccessToken, "tok");
  EXPECT_EQ(lock->ExpiresAt, 20);
  // With false the skipLock parameter is left out altogether instead of being sent as "false", as
  // the second target shows.
  ASSERT_TRUE(client->AcquireDocumentLock(*ctx, "b", "doc", false));

  auto journal = fake.Requests(Base::Document, "POST");
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].target, "/lock/bucket%2F1/doc/write?skipLock=true");
  EXPECT_EQ(journal[1].target, "/lock/b/doc/write");
  // The traceparent equals the one of the caller's context, so the lock request joins that trace
  // and does not start another.
  EXPECT_EQ(journal[0].Header("traceparent"), tracing::GetTraceParent(*ctx));
  EXPECT_EQ(journal[0].Header("Authorization"), "Bearer conf");
}

// Credentials of the form "user|secret" are not sent as they are: the client trades them at the
// identity service's token endpoint and sends the returned access_token "jwt" as "Bearer jwt".
// Both the lock and the short-link call take this step.
TEST_F(DocApiTest, OneShotCredentialsGetABearerTokenWhereTheBearerStepRuns) {
  fake.On(Base::Identity, "POST", "/realms/acme/protocol/openid-connect/token",
          Answer::Json(200, R"({"access_token":"jwt"})"));
  fake.On(Base::Document, "POST", "/lock/*", Answer::Json(200, "{}"));
  fake.On(Base::Document, "POST", "/shortener", Answer::Status(200));
  auto client = NewClient("user|secret");

  ASSERT_TRUE(client->AcquireDocumentLock(Context(), "b", "d", false));
  ASSERT_TRUE(client->ShortenerPut(Context(), "id", "u"));
  for (const auto& r : fake.Requests(Base::Document)) EXPECT_EQ(r.Header("Authorization"), "Bearer jwt") << r.target;
}

// The two calls treat a failed token request differently. The lock goes out without a bearer token
// and leaves a log line, while the short-link call fails before anything is sent, although its
// route would have answered 200.
TEST_F(DocApiTest, AFailedBearerStepStopsShortLinksButNotLocks) {
  // The star answers any POST to the identity service with 401, so no token can be had.
  fake.On(Base::Identity, "POST", "*", Answer::Json(401, R"({"error":"invalid_grant"})"));
  fake.On(Base::Document, "POST", "/lock/*", Answer::Json(200, "{}"));
  fake.On(Base::Document, "POST", "/shortener", Answer::Status(200));
  auto client = NewClient("user|secret");
  LogCapture logs;

  EXPECT_TRUE(client->AcquireDocumentLock(Context(), "b", "d", false));
  EXPECT_NE(logs.Text().find("No auth token available"), std::string::npos);
  EXPECT_FALSE(client->ShortenerPut(Context(), "id", "u"));

  auto journal = fake.Requests(Base::Document);
  // One entry, the lock's, proves that ShortenerPut stopped on the client side.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].Path(), "/lock/b/d/write");
  // Holds both for a missing header and for one with another scheme; only a bearer value would
  // fail.
  EXPECT_EQ(journal[0].Header("Authorization").find("Bearer "), std::string::npos);
}

// The look-up of a short link carries the configured Authorization to the short-link service
// the configuration names, and to no other host.
TEST_F(DocApiTest, ShortLinkLookUpsAuthorizeOnlyTheConfiguredShortLinkService) {
  // One route serves both rounds, because the link asked for is the same. Only the configured
  // service changes, to a host other than the link's in the second round.
  fake.On(Base::ShortLinks, "GET", "/ok", Answer::Status(200));
  struct Case {
    const char* name;
    std::string shortener;
    std::string want;
  } cases[] = {{"configured", fake.Url(Base::ShortLinks), "Bearer conf"}, {"another host", "https://s.example", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config run;
    run.ShortenerURL = c.shortener;
    // ClientOptionsFor carries the short-link address from the configuration into the client; the
    // base and the Authorization value stay the same in both rounds.
    auto client = docapi::NewClient(nullptr, Base(), "Bearer conf", docapi::ClientOptionsFor(run, "ua/1"));
    // Drops the previous round's request, so the count of one below holds in each round. The
    // routes stay registered.
    fake.ClearJournal();
    ASSERT_TRUE(client->TryResolveShortenedURL(Context(), fake.Url(Base::ShortLinks) + "/ok"));
    auto journal = fake.Requests(Base::ShortLinks);
    ASSERT_EQ(journal.size(), 1u);
    // Header gives an empty string when the header is absent, which is what the second case wants.
    EXPECT_EQ(journal[0].Header("Authorization"), c.want);
  }
}

// A redirect resolves to its Location. An answer without one resolves to the link itself, even
// with status 403, while 404 and 500 are failures that keep their status.
TEST_F(DocApiTest, ShortLinksResolveToTheirLocation) {
  const std::string short_base = fake.Url(Base::ShortLinks);
  fake.On(Base::ShortLinks, "GET", "/moved",
          Answer{302, {{"Location", "https://da.example/view?file=https%3A%2F%2Fstore.example%2Fd1"}}, "", {}});
  fake.On(Base::ShortLinks, "GET", "/plain", Answer{302, {{"Location", "https://da.example/view"}}, "", {}});
  // Resolved against "/s/relative", "../view?file=d2" climbs out of "/s/" and gives
  // "/view?file=d2" on the same origin.
  fake.On(Base::ShortLinks, "GET", "/s/relative", Answer{302, {{"Location", "../view?file=d2"}}, "", {}});
  fake.On(Base::ShortLinks, "GET", "/ok", Answer::Status(200));
  fake.On(Base::ShortLinks, "GET", "/forbidden", Answer::Status(403));
  fake.On(Base::ShortLinks, "GET", "/gone", Answer::Status(404));
  fake.On(Base::ShortLinks, "GET", "/broken", Answer::Status(500));
  auto client = NewClient();

  struct Case {
    std::string path;
    std::string resolved;  // "" for a failure
    // Read only for failures, so the rows that resolve leave it at 0.
    int status = 0;
  } cases[] = {
      {"/moved", "https://da.example/view?file=https%3A%2F%2Fstore.example%2Fd1"},
      // A relative Location is a link on the short link's origin.
      {"/s/relative", short_base + "/view?file=d2"},
      {"/ok", short_base + "/ok"},
      {"/forbidden", short_base + "/forbidden"},
      {"/gone", "", 404},
      {"/broken", "", 500},
  };
  for (const auto& c : cases) {
    auto resolved = client->TryResolveShortenedURL(Context(), short_base + c.path);
    if (c.resolved.empty()) {
      ASSERT_FALSE(resolved) << c.path;
      EXPECT_EQ(errors::GetStatusCodeFromError(resolved.error()), c.status);
    } else {
      ASSERT_TRUE(resolved) << c.path << ": " << resolved.error().Text();
      EXPECT_EQ(*resolved, c.resolved);
    }
  }
  // The failure is an API error with the same code that statusCodeToError gives a 404.
  auto gone = client->TryResolveShortenedURL(Context(), short_base + "/gone");
  EXPECT_EQ(errors::GetApiError(gone.error())->Code, "not_found");

  // The document variant goes one step further and returns the decoded "file" value of the
  // Location: "https%3A%2F%2Fstore.example%2Fd1" becomes the store's URL.
  auto document = client->TryResolveShortenedDocumentURL(Context(), short_base + "/moved");
  ASSERT_TRUE(document);
  EXPECT_EQ(*document, "https://store.example/d1");
  // Without a "file" value the short link itself comes back, not its target.
  auto plain = client->TryResolveShortenedDocumentURL(Context(), short_base + "/plain#key=k");
  ASSERT_TRUE(plain);
  // The fragment stays in the link handed back to the caller, although the loop below shows that
  // it was not part of the request.
  EXPECT_EQ(*plain, short_base + "/plain#key=k");

  for (const auto& r : fake.Requests(Base::ShortLinks)) {
    // The short-link service is not the API: it gets no credential, and no fragment.
    EXPECT_FALSE(r.HasHeader("Authorization")) << r.target;
    EXPECT_EQ(r.target.find('#'), std::string::npos);
  }
}

TEST_F(DocApiTest, DerivedClientsKeepTheirKindAndBase) {
  fake.On(Base::Document, "GET", "/user", Answer::Json(200, "{}"));
  auto client = NewClient("");
  EXPECT_FALSE(client->HasAuthHeader());
  // The argument is the complete header value, scheme included. The call returns another client
  // and leaves the first as it was, which the two /user requests confirm: one without
  // Authorization, one with the signer's.
  auto derived = client->WithAuthToken("Bearer signer");
  EXPECT_TRUE(derived->HasAuthHeader());
  EXPECT_EQ(derived->GetApiBase(), Base());
  ASSERT_TRUE(client->User(Context()));
  ASSERT_TRUE(derived->User(Context()));
  auto journal = fake.Requests(Base::Document);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_FALSE(journal[0].HasHeader("Authorization"));
  EXPECT_EQ(journal[1].Header("Authorization"), "Bearer signer");

  auto session = NewClient("", nullptr, Base() + "/api/session/s1");
  auto derived_session = session->WithAuthToken("Bearer x");
  // Were the derived client of the ordinary kind, it would keep the base but lose the session
  // behaviour, so the type is checked as well as the base.
  EXPECT_NE(dynamic_cast<docapi::workflowSessionClient*>(derived_session.get()), nullptr);
  EXPECT_EQ(derived_session->GetApiBase(), Base() + "/api/session/s1");
}

// Each client sends the user agent it was built with; building a service API client changes
// nothing for the document-side clients built before or after it.
TEST_F(DocApiTest, EachClientSendsItsOwnUserAgent) {
  fake.On(Base::Document, "GET", "/user", Answer::Json(200, "{}"));
  fake.On(Base::Document, "GET", "/api/session/s1/signature", Answer::Json(200, "{}"));
  docapi::ClientOptions plain;
  // The fixture's clock replaces real time, so the polling further down does not hold up the test.
  plain.Polling = clock.Timing();
  // Built without a user agent, this client must send the library's default,
  // kDocumentLibraryUserAgent.
  auto before = docapi::NewClient(nullptr, Base(), "", plain);

  api::ClientParams params;
  params.BaseURL = fake.Url(Base::Api);
  params.UserAgent = "service-client/1";
  // Only built, never used for a request: its position between the document clients is the point,
  // as a user agent kept in shared state would show up in their headers.
  ASSERT_NE(api::NewClient(params), nullptr);

  docapi::ClientOptions named = plain;
  named.UserAgent = "partner-app/2";
  auto after = docapi::NewClient(nullptr, Base(), "", named);
  auto session = docapi::NewClient(nullptr, Base() + "/api/session/s1", "", named);
  auto derived = after->WithAuthToken("Bearer d");
  ASSERT_TRUE(before->User(Context()));
  ASSERT_TRUE(after->User(Context()));
  ASSERT_TRUE(derived->User(Context()));
  // The session's status request answers with no state: the polling fails, after one request.
  docapi::model::FileSignResponse pending;
  // Both fields are needed to reach the server: an empty request ID fails before any request, and
  // a status of "success" returns at once.
  pending.RequestID = "r";
  pending.Status = "pending";
  EXPECT_FALSE(session->PollSignatureResponse(Context(), pending, {}));

  auto users = fake.Requests(Base::Document, "GET", "/user");
  ASSERT_EQ(users.size(), 3u);
  // The order is that of the calls: the default client, the named one, and the one derived from
  // it, which inherits "partner-app/2".
  EXPECT_EQ(users[0].Header("User-Agent"), std::string(api::kDocumentLibraryUserAgent));
  EXPECT_EQ(users[1].Header("User-Agent"), "partner-app/2");
  EXPECT_EQ(users[2].Header("User-Agent"), "partner-app/2");
  auto polls = fake.Requests(Base::Document, "GET", "/api/session/s1/signature");
  ASSERT_FALSE(polls.empty());
  EXPECT_EQ(polls[0].Header("User-Agent"), "partner-app/2");
}

}  // namespace
