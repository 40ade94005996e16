// One signature request shown from its link, and reminders to its signer.
#include "admin_test_support.hpp"
#include "platform/json/encode.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations::admin_test {
namespace {

// Opens signature requests from their links with GetSignatureRequest and sends reminders with
// SendReminder, against scripted answers of a fake service. A link is first resolved to a request
// and its document links, then the request and its comments are read, and the result joins the
// three; the tests pin that order through the recorded requests. Reminders need only the request
// identifier from the link, so they run on the plain AdminTest fixture without the routes that
// StatusTest installs. Failures are checked by code and message, and for some also by the
// underlying cause.
const std::string kRequestKey = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
const std::string kDocumentKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// A request link naming its documents in "file-<id>" parameters, each with its own key, and
// carrying the request key in its fragment.
std::string RequestLink(const std::string& query_head, const std::string& file_fragment) {
  const std::string file_link = "https://da.example/d/f1#" + file_fragment;
  // The file link has to be escaped, or its own "#" would start the fragment of the outer link and
  // its "&" would split the query. The head is placed directly before "file-f1=", so it must be
  // empty or end in "&".
  return "https://app.example/sign?" + query_head + "file-f1=" + urls::QueryEscape(file_link) + "#key=" + kRequestKey +
         "&type=key_enc_key&v=1";
}

// The fragment of a document link whose key needs no password. The password test builds the same
// fragment with a pass_enc parameter added.
const std::string kPlainFile = "key=" + kDocumentKey + "&type=doc_enc_key&v=1";

// Two documents; the second has no archive link, so the link's own file parameters name the
// request's documents.
const std::string kRequest = R"({"id":"sr-1","created_at":"2024-05-01T08:00:00Z","cancelled":false,
  "signer":{"uid":"u-ann","email":"ann@example.com"},"identification_method":"video",
  "envelope_items":[
    {"link":"https://da.example/d/f1#key=00","filename":"a.pdf","file_id":"f1","legal_weight":"qes",
     "jurisdiction":"zertes","status":"signed","created_at":"2024-05-01T08:00:00Z","signed_at":"2024-05-01T09:00:00Z",
     "signature_positions":[{"position":"{\"pageNo\":1}","legal_weight":"qes","jurisdiction":"zertes","status":"signed","sign_order":1}]},
    {"filename":"b.pdf","file_id":"f2","status":"pending"}]})";

// c1 and c3 belong to f1 and have different authors; both are expected, since this view does not
// filter by author as the file status does. c2 is on f3, which the request does not hold, so it
// must appear nowhere.
const std::string kComments = R"([
  {"id":"c1","file_id":"f1","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"first","created_at":"2024-05-01T08:30:00Z"},
  {"id":"c2","file_id":"f3","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"elsewhere","created_at":"2024-05-01T08:40:00Z"},
  {"id":"c3","file_id":"f1","author_uid":"u-req","author_email":"req@example.com","author_name":"Req","content":"second","created_at":"2024-05-01T08:35:00Z"}])";

class StatusTest : public AdminTest {
 protected:
  // Installs the answers of a request that works. The Failures test calls this again in each round
  // to get back to that state.
  void SetUp() override {
    fake.On(Base::Api, "GET", "/signature/request/sr-1", Answer::Json(200, kRequest));
    fake.On(Base::Api, "GET", "/signature/request/sr-1/comment", Answer::Json(200, kComments));
  }

  // Computes the expected document link by resolving the request link through the client, with no
  // password. A failed resolution is recorded as a test failure and gives an empty string.
  // Resolving may read the request again, so compare the recorded requests before calling this.
  std::string ResolvedFileLink(const std::string& link) {
    auto resolved = service.nvtaV2Client()->ResolveSignatureRequestURL(Context(), link, "");
    EXPECT_TRUE(resolved) << resolved.error().Text();
    return resolved ? resolved->Files.at(0).URL.String() : "";
  }
};

TEST_F(StatusTest, ShowsTheRequestWithItsDocumentsLinksAndComments) {
  const std::string link = RequestLink("signatureRequestID=sr-1&", kPlainFile);
  auto shown = service.GetSignatureRequest(Context(), link, "");
  ASSERT_TRUE(shown) << shown.error().Text();
  // The request is read twice: once while the link is resolved and once for the data to show.
  // Comments come last.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/request/sr-1", "GET /signature/request/sr-1",
                                              "GET /signature/request/sr-1/comment"}));
  const std::string file_link = ResolvedFileLink(link);
  // The request's own item has a link ending in "#key=00". Finding the document key here proves
  // that the link used is the one from the "file-f1" parameter.
  EXPECT_NE(file_link.find(kDocumentKey), std::string::npos) << file_link;
  // The text is compared whole, so the order of the members counts too. The second document has no
  // link of its own and is not named in the request link, so it has no file_url, and its comments
  // are an empty list. The signer is shown by email only, without the uid.
  const std::string want =
      R"({"url":")" + link +
      R"(","id":"sr-1","created_at":"2024-05-01T08:00:00Z","cancelled":false,)"
      R"("envelope_items":[)"
      R"({"legal_weight":"qes","jurisdiction":"zertes","status":"signed","created_at":"2024-05-01T08:00:00Z",)"
      R"("signed_at":"2024-05-01T09:00:00Z","file_url":")" +
      file_link +
      R"(","file_id":"f1","comments":[)"
      R"({"id":"c1","author_uid":"u-ann","author_email":"ann@example.com","author_name":"Ann","content":"first","created_at":"2024-05-01T08:30:00Z"},)"
      R"({"id":"c3","author_uid":"u-req","author_email":"req@example.com","author_name":"Req","content":"second","created_at":"2024-05-01T08:35:00Z"}],)"
      R"("signature_positions":[{"position":"{\"pageNo\":1}","legal_weight":"qes","jurisdiction":"zertes","status":"signed","sign_order":1}]},)"
      R"({"legal_weight":"","jurisdiction":"","status":"pending","file_id":"f2","comments":[]}],)"
      R"("signer":{"email":"ann@example.com"},"identification_method":"video"})";
  EXPECT_EQ(json::Encode(ToJson(*shown), {.escape_html = false}).value(), want);
}

// Without an identifier in the link, the requests of its first document are listed, and the
// request is shown only if there is exactly one and it has an id. Choosing among several would
// risk showing the wrong one, so two requests give the same error as none.
TEST_F(StatusTest, ALinkWithoutRequestIdentifierShowsTheOneRequestOfItsFirstDocument) {
  const std::string link = RequestLink("", kPlainFile);
  const std::string one = R"([{"id":"sr-1","signer":{"email":"ann@example.com"},
    "envelope_items":[{"file_id":"f1","status":"pending"},{"file_id":"f2","status":"pending"}]}])";
  const std::string two = R"([{"id":"sr-1","signer":{}},{"id":"sr-2","signer":{}}])";
  struct Case {
    const char* name;
    Answer listing;
    std::string want;  // the request id shown, or the error
  };
  const Case cases[] = {
      {"one request", Answer::Json(200, one), "sr-1"},
      {"no request", Answer::Json(200, "[]"), "signature_request_not_found: Signature request not found"},
      {"two requests", Answer::Json(200, two), "signature_request_not_found: Signature request not found"},
      {"one request without identifier", Answer::Json(200, R"([{"signer":{}}])"),
       "signature_request_not_found: Signature request not found"},
      {"unknown document", Answer::Json(404, R"({"message":"no"})"), "file_not_found: Given file doesn't exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.On(Base::Api, "GET", "/signature/f1/request", c.listing);
    // The success branch resolves the link again and so adds requests; clearing here keeps them
    // out of the next case's comparison.
    fake.ClearJournal();
    auto shown = service.GetSignatureRequest(Context(), link, "");
    if (shown) {
      EXPECT_EQ(shown->ID, c.want);
      ASSERT_EQ(shown->EnvelopeItems.size(), 2u);
      EXPECT_EQ(shown->EnvelopeItems[0].FileURL, ResolvedFileLink(link));
    } else {
      EXPECT_EQ(CodeAndMessage(shown.error()), c.want);
      // Each failing case stops at the listing: neither the request nor its comments are read.
      EXPECT_EQ(Sent(), (std::vector<std::string>{"GET /signature/f1/request"}));
    }
  }
}

TEST_F(StatusTest, AProtectedKeyWithoutItsPasswordFailsAfterTheReads) {
  // The pass_enc parameter marks the key as protected by a password, and the call below passes an
  // empty one.
  const std::string link =
      RequestLink("signatureRequestID=sr-1&", "key=" + kDocumentKey + "&pass_enc=xor-b58&type=doc_enc_key&v=1");
  auto shown = service.GetSignatureRequest(Context(), link, "");
  ASSERT_FALSE(shown);
  EXPECT_EQ(CodeAndMessage(shown.error()), "decryption_failed: Unable to decrypt file_urls");
  // The outer error speaks of the document links in general; the missing password is named only by
  // its cause, so callers that want to ask for one must look there.
  EXPECT_EQ(errors::GetErrorCode(errors::GetError(shown.error())->Cause), "no_encryption_key_password_provided");
  // The document links are worked out after the last read, so a missing password shows up only
  // once the request and its comments have been fetched.
  EXPECT_EQ(Sent().back(), "GET /signature/request/sr-1/comment");
}

TEST_F(StatusTest, Failures) {
  struct Case {
    const char* name;
    std::string link;
    std::function<void(fake::FakeService&)> script;
    std::string want;
  };
  const std::string link = RequestLink("signatureRequestID=sr-1&", kPlainFile);
  // "%zz" is no valid percent escape, so the first link can't be parsed. A 404 for the comments
  // fails the whole call here, whereas FileStatus skips comments it is not given.
  const Case cases[] = {
      {"unparsable link", "https://app.example/%zz", [](fake::FakeService&) {},
       "invalid_request_url: Unable to parse file_url"},
      {"a link without documents", "https://app.example/sign?x=1#key=" + kRequestKey, [](fake::FakeService&) {},
       "invalid_request_url: Unable to parse file_url"},
      {"request gone after resolution", link,
       [](fake::FakeService& f) {
         // The answers are used in turn: the first read, made to resolve the link, succeeds, and
         // the second finds the request gone.
         f.On(Base::Api, "GET", "/signature/request/sr-1",
              {Answer::Json(200, kRequest), Answer::Json(404, R"({"message":"gone"})")});
       },
       "file_not_found: Given file doesn't exists"},
      {"comments fail", link,
       [](fake::FakeService& f) {
         f.On(Base::Api, "GET", "/signature/request/sr-1/comment", Answer::Json(404, R"({"message":"no"})"));
       },
       "unknown_error: Unfortunately something went wrong."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: drop what the last case scripted, install the working answers, then let
    // this case override one of them.
    fake.ClearRoutes();
    SetUp();
    c.script(fake);
    auto shown = service.GetSignatureRequest(Context(), c.link, "");
    ASSERT_FALSE(shown);
    EXPECT_EQ(CodeAndMessage(shown.error()), c.want);
  }
}

TEST_F(AdminTest, ReminderNamesTheRequestOfTheLink) {
  fake.On(Base::Api, "POST", "/signing-processes/send-invitation", Answer::Status(204));
  struct Case {
    const char* name;
    std::string link;
    std::string id;
  };
  // The first link puts srID before signatureRequestID, yet "a" is expected: the long parameter
  // wins by name, not by position. The multi-document link has no request key at all, which shows
  // that a reminder does not need one.
  const Case cases[] = {
      {"both parameters", "https://app.example/sign?srID=b&signatureRequestID=a#key=" + kRequestKey, "a"},
      {"short parameter", "https://app.example/sign?srID=b#key=" + kRequestKey, "b"},
      {"multi-document link",
       "https://app.example/sign?signatureRequestID=m&file-f1=" + urls::QueryEscape("https://da.example/d/f1#key=00"),
       "m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Status sent = service.SendReminder(Context(), c.link, "please sign");
    ASSERT_TRUE(sent) << sent.error().Text();
    // The body is compared as text, so the identifier, the message and the order of both are
    // fixed.
    EXPECT_EQ(Sent(), (std::vector<std::string>{R"(POST /signing-processes/send-invitation {"signature_request_id":")" +
                                                c.id + R"(","message":"please sign"})"}));
  }
}

TEST_F(AdminTest, ReminderRefusalsNeverShowTheRequestKey) {
  // A value long and unusual enough that finding it in an error or a log line can only mean that
  // the link leaked through.
  const std::string secret = "53cr3tK3y53cr3tK3y53cr3tK3y53cr3tK3y";
  struct Case {
    const char* name;
    std::string link;
    std::string want;
  };
  // A link that can't be parsed is shown as a placeholder, since its key could not be cut out
  // reliably. The second link also carries a signer token, which is looked for in the logs as
  // well.
  const Case cases[] = {
      {"empty link", "", "missing_parameter: Signature request URL is required"},
      {"no request identifier", "https://app.example/sign?signerToken=tok#key=" + secret,
       "unable_to_process_input_file: Could not extract signature request ID from URL. Make sure the URL contains "
       "signatureRequestID or srID parameter."},
      {"unparsable link", "https://app.example/%zz?signatureRequestID=a#key=" + secret,
       "unable_to_process_input_file: Invalid signature request URL: <unparsable url>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs;
    Status sent = service.SendReminder(Context(), c.link, "");
    ASSERT_FALSE(sent);
    EXPECT_EQ(CodeAndMessage(sent.error()), c.want);
    EXPECT_EQ(sent.error().Text().find(secret), std::string::npos);
    EXPECT_EQ(logs.Text().find(secret), std::string::npos) << logs.Text();
    EXPECT_EQ(logs.Text().find("tok"), std::string::npos) << logs.Text();
  }
  // Checked once after the loop: the journal was not cleared between cases, so this covers all
  // three.
  EXPECT_TRUE(fake.Journal().empty());
}

TEST_F(AdminTest, AFailedReminderIsLoggedAndMapped) {
  struct Case {
    int status;
    std::string code;
  };
  // Only 401 and 403 get codes of their own. A 404 becomes unknown_error here, not file_not_found
  // as when a document's requests are listed.
  for (const Case& c : {Case{401, "unauthorized"}, Case{403, "forbidden"}, Case{404, "unknown_error"}}) {
    SCOPED_TRACE(c.status);
    fake.On(Base::Api, "POST", "/signing-processes/send-invitation", Answer::Json(c.status, R"({"message":"no"})"));
    test_support::LogCapture logs;
    Status sent = service.SendReminder(Context(), "https://app.example/sign?signatureRequestID=sr-5#key=abc", "");
    ASSERT_FALSE(sent);
    EXPECT_EQ(errors::GetErrorCode(sent.error()), c.code);
    // The mapped error keeps the service's answer as its cause, so the HTTP status can still be
    // read after mapping.
    EXPECT_EQ(errors::GetStatusCodeFromError(errors::GetError(sent.error())->Cause), c.status);
    EXPECT_NE(logs.Text().find("Failed to send reminder"), std::string::npos);
    // The log names the request by its identifier, so a failed reminder can be traced without the
    // link.
    EXPECT_NE(logs.Text().find("sr-5"), std::string::npos);
  }
}

}  // namespace
}  // namespace norvanta::operations::admin_test
