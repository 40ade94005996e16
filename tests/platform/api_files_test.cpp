/*
 * Covers the client's calls for files, signatures, documents behind links and shortened links.
 * Each test installs answers on one or more bases of a fake service, makes the call, and checks
 * the decoded result together with the exact target, body and headers received. Only() insists on
 * a single request since the last ClearJournal, so loops clear the journal before each case. The
 * link tests also check where the Authorization header may go and that the key in a link's
 * fragment stays out of requests, logs and errors.
 */
#include <gtest/gtest.h>

#include "client_test_support.hpp"
#include "platform/api/calls.hpp"
#include "platform/api/time_point.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/encode.hpp"

using namespace norvanta;
using namespace norvanta::client_test;

namespace {

class FilesTest : public ApiEndpointTest {};

TEST_F(FilesTest, RegisterWritesTheQueryInKeyOrderAndTheFileAsBody) {
  struct Case {
    const char* name;
    api::RegisterRequest request;
    const char* target;
    const char* body;
  };
  api::RegisterRequest full;
  full.File.Hash = "h1";
  full.File.Name = "<a&b>.pdf";
  full.File.PublicClaimEncKey = "ck";
  // This false reaches the body, while the expected query says vellumark=true. The two are
  // separate values despite sharing a name.
  full.File.Vellumark = false;
  full.Scope = "s";
  full.SignatureType = "pades";
  full.Note = "a b&c";
  full.LegalWeight = "qes";
  full.Jurisdiction = "ZertES";
  full.DigitalArchive = true;
  full.Retrospective = true;
  const Case cases[] = {
      {"empty", {}, "/file/register?scope=&vellumark=false", R"({"hash":"","name":"","txHash":null})"},
      {"full", full,
       "/file/register?jurisdiction=ZertES&legal_weight=qes&note=a+b%26c&retrospective=true&scope=s"
       "&signature_type=pades&vellumark=true",
       R"({"hash":"h1","claim_key":"ck","name":"\u003ca\u0026b\u003e.pdf","txHash":null,"vellumark":false})"},
  };
  fake.On(Base::Api, "POST", "/file/register", Answer::Status(200));
  for (const auto& c : cases) {
    fake.ClearJournal();
    auto answer = client->Register(ctx, c.request);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().Text();
    EXPECT_EQ(answer->RequestID, "") << c.name;  // an empty body is success with nothing to poll
    auto r = Only();
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    EXPECT_EQ(r.Header("Authorization"), "Bearer secret-token");
  }
}

TEST_F(FilesTest, RegisterDecodesTheWholeBody) {
  // The odd spelling Request_ID shows that member names are matched without regard to case.
  fake.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"Request_ID":"req-1"})"));
  auto answer = client->Register(ctx, {});
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->RequestID, "req-1");

  // Text after the record is not accepted.
  fake.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"req-1"} trailing)"));
  EXPECT_FALSE(client->Register(ctx, {}));

  // An error status is turned into an API error with a code, and the message comes from the body.
  fake.On(Base::Api, "POST", "/file/register", Answer::Json(409, R"({"message":"already registered"})"));
  auto conflict = client->Register(ctx, {});
  ASSERT_FALSE(conflict);
  auto api_error = errors::GetApiError(conflict.error());
  ASSERT_TRUE(api_error);
  EXPECT_EQ(api_error->Code, errors::api_codes::kConflict);
  EXPECT_EQ(api_error->Message, "already registered");
}

// Presence decides what is written, not the value: zero and the empty string appear when set,
// while registered_at, left unset here, is absent. The order of the members is fixed, and the half
// second in created_at survives the round trip.
TEST_F(FilesTest, FileRecordWritesOptionalMembersAsTheyAreSet) {
  api::File file;
  file.CollectionId = 0;  // present, so written although zero
  file.CollectionName = "";
  file.Hash = "h";
  file.Hashes = {{"whole_document", "SHA-512", "ab"}};
  file.Status = "registered";
  file.Name = "n";
  file.Priority = "high";
  file.TxHash = "0x1";
  file.CreatedAt = json::Time::Parse("2024-05-01T10:00:00.5Z").value();
  file.TxHashRevoke = "";
  file.Contract = "c";
  file.Vellumark = true;
  file.DocumentID = "d";
  auto text = json::Encode(api::ToJson(file));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"collection_id":0,"collection_name":"","hash":"h","hashes":[{"source":"whole_document",)"
                   R"("algorithm":"SHA-512","value":"ab"}],"status":"registered","name":"n","priority":"high",)"
                   R"("txHash":"0x1","created_at":"2024-05-01T10:00:00.5Z","txHashRevoke":"","contract":"c",)"
                   R"("vellumark":true,"document_id":"d"})");
}

// The endpoint takes a list even for one file. Hash, name and txHash are written although the last
// two were never set, with txHash as null, and the unset optional members are left out.
TEST_F(FilesTest, RevokeSendsAListOfTheOneFile) {
  fake.On(Base::Api, "PUT", "/file/revoke", Answer::Status(204));
  api::File file;
  file.Hash = "abc";
  ASSERT_TRUE(client->Revoke(ctx, file));
  auto r = Only();
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/file/revoke");
  EXPECT_EQ(r.body, R"([{"hash":"abc","name":"","txHash":null}])");
}

// The result has three outcomes: a record, success without a record when the body is null, and an
// error. An empty body is an error and not the same as null, so callers have to check both the
// result and the optional inside it.
TEST_F(FilesTest, FileReadsTheRecordUnderItsEscapedId) {
  fake.On(Base::Api, "GET", "/file/*",
          Answer::Json(200, R"({"HASH":"h","name":"doc.pdf","txHash":null,"registered_at":"2024-01-02T03:04:05Z",
                                "vellumark":false,"hashes":[{"source":"pades","algorithm":"SHA-256","value":"v"}]})"));
  auto file = client->File(ctx, "a/b?c#d");
  ASSERT_TRUE(file) << file.error().Text();
  ASSERT_TRUE(file->has_value());
  const api::File& f = **file;
  EXPECT_EQ(f.Hash, "h");
  EXPECT_EQ(f.Name, "doc.pdf");
  EXPECT_FALSE(f.TxHash);
  EXPECT_EQ(f.RegisteredAt.Format(), "2024-01-02T03:04:05Z");
  // A false that was sent stays distinct from a member that was absent.
  EXPECT_EQ(f.Vellumark, std::optional<bool>(false));
  ASSERT_EQ(f.Hashes.size(), 1u);
  EXPECT_EQ(f.Hashes[0].Algorithm, "SHA-256");
  // Slash, question mark and hash in the id are escaped, so "a/b?c#d" stays one path segment and
  // starts neither a query nor a fragment.
  EXPECT_EQ(Only().target, "/file/a%2Fb%3Fc%23d");

  fake.On(Base::Api, "GET", "/file/*", Answer::Json(200, "null"));
  file = client->File(ctx, "x");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->has_value());

  fake.On(Base::Api, "GET", "/file/*", Answer::Status(200));
  EXPECT_FALSE(client->File(ctx, "x"));  // an empty body is no record

  fake.On(Base::Api, "GET", "/file/*", Answer::Status(404));
  file = client->File(ctx, "x");
  ASSERT_FALSE(file);
  EXPECT_EQ(errors::GetStatusCodeFromError(file.error()), 404);
  EXPECT_EQ(errors::GetApiError(file.error())->Code, errors::api_codes::kNotFound);
}

TEST_F(FilesTest, SolicitationPollsTheRequestStatus) {
  fake.On(Base::Api, "GET", "/file/register/status",
          Answer::Json(200, R"({"status":"success","signatures":[{"file_hash":"fh","signature_value":"sv"}]})"));
  auto answer = client->Solicitation(ctx, "r 1/2");
  ASSERT_TRUE(answer) << answer.error().Text();
  EXPECT_EQ(answer->Status, "success");
  ASSERT_EQ(answer->Signatures.size(), 1u);
  EXPECT_EQ(answer->Signatures[0].SignatureValue, "sv");
  // The id travels in the query here, so its space becomes a plus sign, where a path would carry
  // %20.
  EXPECT_EQ(Only().target, "/file/register/status?request_id=r+1%2F2");
}

TEST_F(FilesTest, CreateFileAndDeleteFileAccess) {
  fake.On(Base::Api, "POST", "/file", Answer::Status(201));
  fake.On(Base::Api, "DELETE", "/file/*/access", Answer::Status(204));
  api::CreateFileParams params;
  params.Hashes = {{"SHA-512", "ab"}};
  params.Name = "form.pdf";
  params.ClaimKey = "0xkey";
  params.FormStatus = "active";
  params.Id = "fid";
  ASSERT_TRUE(client->CreateFile(ctx, {params}));
  ASSERT_TRUE(client->DeleteFileAccess(ctx, "f/1"));

  // The journal keeps the order of arrival, so the two calls can be told apart by index.
  auto requests = fake.Journal();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/file");
  // The vellumark member is written as false although the test never sets it, whereas an unset one
  // is omitted from a file record.
  EXPECT_EQ(requests[0].body,
            R"([{"hashes":[{"algorithm":"SHA-512","value":"ab"}],"name":"form.pdf","claim_key":"0xkey",)"
            R"("vellumark":false,"form_status":"active","id":"fid"}])");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, "/file/f%2F1/access");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(FilesTest, SignXAdESSealsTheListAndReadsTheWholeAnswer) {
  fake.On(Base::Api, "POST", "/file/sign", Answer::Json(200, R"({"request_id":"r","status":"success",
                                "signatures":[{"file_id":"f","file_hash":"aa","signature_value":"sig"}]})"));
  api::SignXAdESFile file{"f", "doc.xml", "aa", {{"SHA-256", "aa"}}};
  auto answer = client->SignXAdES(ctx, {file});
  ASSERT_TRUE(answer) << answer.error().Text();
  ASSERT_EQ(answer->Signatures.size(), 1u);
  EXPECT_EQ(answer->Signatures[0].FileHash, "aa");
  auto r = Only();
  // The caller passes only the files. The seal weight and the xades format are supplied by the
  // method itself.
  EXPECT_EQ(r.target, "/file/sign?legal_weight=seal&signature_format=xades");
  EXPECT_EQ(r.body,
            R"([{"file_id":"f","name":"doc.xml","hash":"aa","hashes":[{"algorithm":"SHA-256","value":"aa"}]}])");

  // Two JSON objects in a row are refused, since the answer must be one value and nothing more.
  fake.On(Base::Api, "POST", "/file/sign", Answer::Json(200, R"({"request_id":"r"}{"request_id":"s"})"));
  EXPECT_FALSE(client->SignXAdES(ctx, {file}));
}

TEST_F(FilesTest, FetchDocumentSendsNoAuthorizationAndReturnsTheServiceHeaders) {
  Answer answer = Answer::Text(200, "document bytes");
  // Headers are picked by the prefix "Nvta-" in any letter case, then returned without it and in
  // lower case, so "NVTA-FILE-ID" becomes "file-id". "X-Nvta-Other" only contains the prefix
  // further in and is dropped.
  answer.headers.push_back({"Nvta-Version", "7"});
  answer.headers.push_back({"NVTA-FILE-ID", "f-1"});
  answer.headers.push_back({"X-Nvta-Other", "no"});
  fake.On(Base::Store, "GET", "/docs/*", answer);
  LogCapture logs;

  auto doc = client->FetchDocument(ctx, fake.Url(Base::Store) + "/docs/1#key=SECRETKEY");
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->Bytes, "document bytes");
  EXPECT_EQ(doc->Headers, (std::map<std::string, std::string>{{"file-id", "f-1"}, {"version", "7"}}));
  auto r = Only(Base::Store);
  // The fragment holds the document key and is cut off before the request is sent.
  EXPECT_EQ(r.target, "/docs/1");
  EXPECT_FALSE(r.HasHeader("Authorization"));
  EXPECT_FALSE(r.Header("User-Agent").empty());
  EXPECT_FALSE(r.Header("traceparent").empty());
  // Seeing the fetch message proves that the log was captured, which gives the check for the
  // absent key its meaning.
  EXPECT_NE(logs.Text().find("Fetching document from storage"), std::string::npos);
  EXPECT_EQ(logs.Text().find("SECRETKEY"), std::string::npos) << logs.Text();

  fake.On(Base::Store, "GET", "/docs/*", Answer::Status(404));
  auto missing = client->FetchDocument(ctx, fake.Url(Base::Store) + "/docs/2");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errors::GetStatusCodeFromError(missing.error()), 404);
}

// Bodies read into memory have a ceiling: a document fetched from a link the configured one
// (1 GiB unless set), a record 64 MiB; past it the call fails and says so.
TEST_F(FilesTest, AnswersPastTheirCeilingFail) {
  // The client's own default and the one in the configuration are declared separately, so they are
  // compared to keep them from drifting apart.
  EXPECT_EQ(api::ClientParams{}.MaxDocumentBytes, config::Config{}.MaxDocumentBytes);
  EXPECT_EQ(config::Config{}.MaxDocumentBytes, std::uint64_t{1} << 30);

  // The ceiling is inclusive: with a limit of 1000, a body of 1000 bytes passes and one of 1001
  // fails.
  fake.On(Base::Store, "GET", "/docs/fits", Answer::Text(200, std::string(1000, 'd')));
  fake.On(Base::Store, "GET", "/docs/big", Answer::Text(200, std::string(1001, 'd')));
  params.MaxDocumentBytes = 1000;
  params.Timeout = std::chrono::seconds(120);  // the record below is 64 MiB over loopback
  auto small = api::NewClient(params);
  auto fits = small->FetchDocument(ctx, fake.Url(Base::Store) + "/docs/fits");
  ASSERT_TRUE(fits) << fits.error().Text();
  EXPECT_EQ(fits->Bytes.size(), 1000u);
  auto big = small->FetchDocument(ctx, fake.Url(Base::Store) + "/docs/big#key=k");
  ASSERT_FALSE(big);
  // The link is named in the error without its "#key=k" part.
  EXPECT_EQ(big.error().Text(), "Get \"" + fake.Url(Base::Store) + "/docs/big\": response body exceeds 1000 bytes");

  // One byte above the limit for records, which stays at 67108864 although this client's document
  // ceiling is only 1000. The body is all blanks, so the expected message shows that size was the
  // reason and not the parsing.
  fake.On(Base::Api, "GET", "/config", Answer::Json(200, std::string(http::kMaxRecordBytes + 1, ' ')));
  auto config = small->Config(ctx);
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().Text().find("response body exceeds 67108864 bytes"), std::string::npos)
      << config.error().Text();
}

TEST_F(FilesTest, TryResolveShortenedURLFollowsTheFileParameter) {
  struct Case {
    const char* name;
    Answer answer;
    std::string want;     // resolved link; empty: failure
    int want_status = 0;  // status of the failure
  };
  const std::string shortlinks = fake.Url(Base::ShortLinks);
  const std::string link = shortlinks + "/s/abc#key=K1";
  // Builds a 302 whose Location is the page that would open the document, not the document itself.
  auto redirect = [](std::string location) {
    Answer a = Answer::Status(302);
    a.headers.push_back({"Location", std::move(location)});
    return a;
  };
  const Case cases[] = {
      {"file without fragment takes the short link's",
       redirect("https://app.example/view?x=1&file=https%3A%2F%2Fda.example%2Fd%2F1%3Fv%3D2"),
       "https://da.example/d/1?v=2#key=K1"},
      {"file with its own fragment keeps it",
       redirect("https://app.example/view?file=https%3A%2F%2Fda.example%2Fd%23key%3DK2"),
       "https://da.example/d#key=K2"},
      {"location without file", redirect("https://app.example/view?other=1"), link},
      {"200 without location", Answer::Text(200, "page"), link},
      {"401 without location", Answer::Status(401), link},
      {"404 without location", Answer::Status(404), "", 404},
      {"503 without location", Answer::Status(503), "", 503},
  };
  for (const auto& c : cases) {
    fake.ClearJournal();
    fake.On(Base::ShortLinks, "GET", "/s/abc", c.answer);
    auto resolved = client->TryResolveShortenedURL(ctx, link);
    // An empty want marks the cases that must fail, and then want_status is the status the error
    // has to carry.
    if (c.want.empty()) {
      ASSERT_FALSE(resolved) << c.name;
      EXPECT_EQ(errors::GetStatusCodeFromError(resolved.error()), c.want_status) << c.name;
      if (c.want_status == 404) {
        EXPECT_EQ(errors::GetApiError(resolved.error())->Code, errors::api_codes::kNotFound);
      }
    } else {
      ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().Text();
      EXPECT_EQ(*resolved, c.want) << c.name;
    }
    auto r = Only(Base::ShortLinks);
    EXPECT_EQ(r.target, "/s/abc") << c.name;  // the fragment never travels
    // The configured Authorization goes to the service's bases only, never to a link's host.
    EXPECT_FALSE(r.HasHeader("Authorization")) << c.name;
  }
}

// A link on the service's own base gets the configured Authorization. The Location has no file
// parameter, so the link itself is the result.
TEST_F(FilesTest, TryResolveShortenedURLOnTheServiceBaseIsAuthorizedAndNotFollowed) {
  Answer a = Answer::Status(302);
  a.headers.push_back({"Location", fake.Url(Base::Api) + "/elsewhere"});
  fake.On(Base::Api, "GET", "/s/xyz", a);
  auto resolved = client->TryResolveShortenedURL(ctx, fake.Url(Base::Api) + "/s/xyz");
  ASSERT_TRUE(resolved) << resolved.error().Text();
  EXPECT_EQ(*resolved, fake.Url(Base::Api) + "/s/xyz");
  auto r = Only();  // the redirect was not followed
  EXPECT_EQ(r.Header("Authorization"), "Bearer secret-token");
}

// A short-link service the configuration names gets the Authorization of the look-up, also from
// a client made anew for a caller's own token; the fetch of a document never does.
TEST_F(FilesTest, TryResolveShortenedURLAuthorizesTheConfiguredShortLinkService) {
  // Naming the base here is what allows the header to go there. In the earlier test the same host,
  // not configured, gets none.
  params.ShortLinkBases = {fake.Url(Base::ShortLinks)};
  fake.On(Base::ShortLinks, "GET", "/s/abc", Answer::Text(200, "page"));
  struct Case {
    const char* name;
    std::shared_ptr<api::Client> client;
    std::string want;
  } cases[] = {{"configured", api::NewClient(params), "Bearer secret-token"},
               {"caller's token", api::NewClient(params)->WithAuthToken("Bearer caller"), "Bearer caller"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    ASSERT_TRUE(c.client->TryResolveShortenedURL(ctx, fake.Url(Base::ShortLinks) + "/s/abc"));
    EXPECT_EQ(Only(Base::ShortLinks).Header("Authorization"), c.want);
    fake.ClearJournal();
    // Same host and path as the look-up just made, so the difference lies in the kind of call and
    // not in the address.
    ASSERT_TRUE(c.client->FetchDocument(ctx, fake.Url(Base::ShortLinks) + "/s/abc"));
    EXPECT_FALSE(Only(Base::ShortLinks).HasHeader("Authorization"));
  }
}

// The parameter "%25zz" decodes to "%zz", which is not a valid escape in a URL. The error may
// quote that target but not the short link's fragment, since the key would then end up wherever
// the error is printed.
TEST_F(FilesTest, TryResolveShortenedURLRejectsAnInvalidFileLinkWithoutShowingTheKey) {
  Answer a = Answer::Status(302);
  a.headers.push_back({"Location", "https://app.example/view?file=%25zz"});
  fake.On(Base::ShortLinks, "GET", "/s/abc", a);
  auto resolved = client->TryResolveShortenedURL(ctx, fake.Url(Base::ShortLinks) + "/s/abc#key=SECRETKEY");
  ASSERT_FALSE(resolved);
  const std::string text = resolved.error().Text();
  EXPECT_NE(text.find("resolved to an invalid URL \"%zz\": "), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRETKEY"), std::string::npos) << text;
  EXPECT_FALSE(resolved.error().Unwrap().empty());  // the cause stays reachable
}

// A true result means only that the answer was not 404. Statuses such as 500 and 401 also give
// true and are not reported as errors, so callers cannot use this call to notice a failing
// service.
TEST_F(FilesTest, ShortenerExistsIsFalseOnlyFor404) {
  const std::pair<int, bool> cases[] = {{404, false}, {200, true}, {500, true}, {401, true}};
  for (auto [status, want] : cases) {
    fake.ClearJournal();
    fake.On(Base::Api, "GET", "/shortener/*", Answer::Status(status));
    auto exists = client->ShortenerExists(ctx, "a/b");
    ASSERT_TRUE(exists) << status << ": " << exists.error().Text();
    EXPECT_EQ(*exists, want) << status;
    EXPECT_EQ(Only().target, "/shortener/a%2Fb");
  }
}

TEST_F(FilesTest, IdentifiersStayInsideOneSegment) {
  // The route accepts a DELETE on any path, so an identifier that broke out of its segment would
  // still be answered and the checks below would see the wrong target.
  fake.On(Base::Api, "DELETE", "*", Answer::Status(204));
  // Plain escaping leaves "." and ".." as they are, yet as whole segments they mean the current
  // and the parent directory, so they need treatment of their own. "%2F" looks already escaped and
  // must not turn into a slash.
  for (const char* id : {"a/b?c", "..", ".", "x#y", "%2F"}) {
    fake.ClearJournal();
    ASSERT_TRUE(client->DeleteFileAccess(ctx, id)) << id;
    std::string target = Only().target;
    ASSERT_TRUE(target.starts_with("/file/") && target.ends_with("/access")) << id << " → " << target;
    // Cuts out what lies between "/file/", 6 characters, and "/access", 7 characters. A target of
    // /file/f%2F1/access has 18 characters, so 5 remain: "f%2F1".
    std::string segment = target.substr(6, target.size() - 6 - 7);
    EXPECT_EQ(segment.find_first_of("/?#"), std::string::npos) << id << " → " << target;
    EXPECT_NE(segment, "..") << id;
    EXPECT_NE(segment, ".") << id;
  }
}

}  // namespace
