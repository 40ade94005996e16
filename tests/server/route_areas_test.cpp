// The signature-request, account, signing-process and prescription routes through the real
// route table and a listening server, against the fake service.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pdf/crypt/archive_cipher.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/urls/url.hpp"
#include "server/route_fixture.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;
using Json = nlohmann::ordered_json;

// The areas' routes share the fixture of route_fixture.hpp.
class RouteAreas : public LocalApiRoutes {};

// A standard request: the signer's settings reach the service, and the link in the answer is
// written with a literal "&" unless the request mails the signer.
TEST_F(RouteAreas, RequestCreationAnswersTheSigningLink) {
  const std::string pdf = SmallPdf();
  // "TRUE" in capitals counts for auto-sign, and sign-order must arrive as the number 2, not as
  // text. The language is taken from the Accept-Language header, as no query parameter gives it.
  CurlRun plain = Call("POST", "/request?email=a%40example.com&name=Ann&sign-order=2&auto-sign=TRUE&role=approver",
                       {"Content-Type: application/pdf", "Accept-Language: de-CH"}, pdf);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.Header("Content-Type"), "application/json");
  Json answer = Json::parse(plain.body);
  const std::string link = answer["request_url"].get<std::string>();
  // No key was given in the query, so the fragment is not known beforehand and is cut off before
  // the comparison. A link with no "#" would be compared whole.
  EXPECT_EQ(link.substr(0, link.find('#')), kAppDomain + "/sign?signatureRequestID=sr-1&signerToken=token-1");
  EXPECT_NE(plain.body.find("&signerToken"), std::string::npos);
  EXPECT_FALSE(answer.contains("password"));

  // The count is asserted first, as the next line indexes the list.
  ASSERT_EQ(requests.Created().size(), 1u);
  Json signer = requests.Created()[0]["signers"][0];
  EXPECT_EQ(signer["email"], "a@example.com");
  EXPECT_EQ(signer["name"], "Ann");
  EXPECT_EQ(signer["language"], "de-CH");
  EXPECT_EQ(signer["sign_order"], 2);
  EXPECT_EQ(signer["auto_sign"], true);
  EXPECT_EQ(signer["participation_role"], "approver");

  CurlRun mailed =
      Call("POST", "/request/create?send-email=true&email=b%40example.com", {"Content-Type: application/pdf"}, pdf);
  ASSERT_EQ(mailed.status, 200) << mailed.body;
  // The C++ literal stands for a backslash followed by "u0026", the escaped form of "&" in the raw
  // body.
  EXPECT_NE(mailed.body.find("\\u0026signerToken"), std::string::npos) << mailed.body;
  // This call sent no Accept-Language. The default makes a missing language and an empty one pass
  // alike.
  EXPECT_EQ(requests.Created()[1]["signers"][0].value("language", ""), "");
}

// The one-shot path: the e-mail is decoded once more, the raw Accept-Language goes to the
// process, and the start link carries the document key; "True" is not the one-shot switch.
TEST_F(RouteAreas, OneShotRequest) {
  // The start link has an "&" of its own, which the exact comparison of the answer below needs in
  // its literal form.
  fake.On(Base::OneShot, "POST", "/process",
          Answer::Json(200, R"({"processID":"p-1","start_url":"https://oneshot.example/start?p=1&q=2"})"));
  // 32 bytes give 64 hex digits, the form in which the query takes the key.
  const std::string key = encoding::HexEncode(encoding::Bytes(32, 0x33));
  // Both values are escaped twice. Reading the query turns "%2540" into "%40" and "%252B41" into
  // "%2B41"; the second decoding then gives "@" and "+41".
  CurlRun run =
      Call("POST", "/request?one-shot=true&email=ann%2540example.com&mobile-phone=%252B41&encryption-key=" + key,
           {"Content-Type: application/pdf", "Accept-Language: de-CH"}, SmallPdf());
  ASSERT_EQ(run.status, 200) << run.body;
  // The body is compared whole: the key follows "#" in the hex form the caller sent, and a newline
  // ends the answer.
  EXPECT_EQ(run.body, R"({"request_url":"https://oneshot.example/start?p=1&q=2#)" + key + "\"}\n");
  auto calls = fake.Requests(Base::OneShot, "POST", "/process");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Header("Accept-Language"), "de-CH");
  EXPECT_NE(calls[0].body.find("ann@example.com"), std::string::npos) << calls[0].body;
  EXPECT_NE(calls[0].body.find("+41"), std::string::npos) << calls[0].body;

  // The journal still holds the first call to the one-shot service, which would fail the check for
  // emptiness below.
  fake.ClearJournal();
  CurlRun standard =
      Call("POST", "/request?one-shot=True&email=b%40example.com", {"Content-Type: application/pdf"}, SmallPdf());
  EXPECT_EQ(standard.status, 200) << standard.body;
  EXPECT_TRUE(fake.Requests(Base::OneShot).empty());
  EXPECT_EQ(requests.Created().size(), 1u);
}

// Refusals of the creation routes are answered before any request reaches the service.
TEST_F(RouteAreas, RequestCreationRefusesBadQueriesBeforeTheService) {
  // An empty body in a row is a claim of its own, that the refusal carries no text, since the loop
  // compares bodies exactly.
  struct Case {
    std::string target;
    std::vector<std::string> headers;
    int status;
    std::string body;
  };
  // The one-shot rows fail in the second decoding: "a%25zz" is read from the query as "a%zz", and
  // "%zz" is no valid escape. The message quotes the value after the first decoding, so "%5C%25G1"
  // becomes a backslash and "%G1", with the backslash doubled by the quoting.
  const std::vector<Case> cases = {
      {"/request?sign-order=1.5", {}, 400, "bad value \"1.5\" for query parameter 'sign-order': must be an integer"},
      {"/request?send-email=true", {}, 400, "email param is required when used in conjunction with sendEmail"},
      {"/request?page=x", {}, 400, ""},
      {"/request?signature-positions=%7Bbroken", {}, 400, ""},
      {"/request?one-shot=true&email=a%25zz",
       {},
       400,
       "bad value \"a%zz\" for query parameter 'email': invalid URL escape \"%zz\""},
      // The value as the query gives it is quoted with its quotes and backslashes escaped.
      {"/request?one-shot=true&email=%22%25zz",
       {},
       400,
       R"(bad value "\"%zz" for query parameter 'email': invalid URL escape "%zz")"},
      {"/request?one-shot=true&mobile-phone=%5C%25G1",
       {},
       400,
       R"(bad value "\\%G1" for query parameter 'mobile-phone': invalid URL escape "%G1")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    CurlRun run = Call("POST", c.target, {"Content-Type: application/pdf"}, SmallPdf());
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.body, c.body);
  }
  // This counts the calls of the loop alone, so it has to stay ahead of the two requests below.
  EXPECT_EQ(ServiceCalls("GET", "/config"), 0u);

  CurlRun tsp = Call("POST", "/request?tsp=nobody", {"Content-Type: application/pdf"}, SmallPdf());
  EXPECT_EQ(tsp.status, 400);
  // Only the start is fixed here; the reason after the colon may change without failing the test.
  EXPECT_TRUE(tsp.body.starts_with("bad value for query parameter 'tsp': ")) << tsp.body;

  CurlRun card = Call("POST", "/request?signature-card=%7Bnope", {"Content-Type: application/pdf"}, SmallPdf());
  EXPECT_EQ(card.status, 400);
  EXPECT_TRUE(card.body.starts_with("failed to parse signature-card JSON: ")) << card.body;
  // This covers the whole test, the rows above as well as the tsp and card refusals.
  EXPECT_TRUE(requests.Created().empty());
}

// A service's 409 on creation stays a 409, and the body becomes a JSON string, not an object with
// an error code. The "*" in the path stands for the document's ID, which is not known before the
// call.
TEST_F(RouteAreas, RequestCreationMapsServiceFailures) {
  fake.On(Base::Api, "POST", "/signature/*/request", Answer::Json(409, R"({"message":"pending request"})"));
  CurlRun run = Call("POST", "/request?email=a%40example.com", {"Content-Type: application/pdf"}, SmallPdf());
  EXPECT_EQ(run.status, 409) << run.body;
  EXPECT_EQ(run.Header("Content-Type"), "application/json");
  EXPECT_TRUE(Json::parse(run.body).is_string());
}

// File status opens the archived document from its key-carrying link and answers the
// service's requests for it; a refusal by the service keeps its status.
TEST_F(RouteAreas, FileStatusOfAnArchivedDocument) {
  const std::string key = encoding::HexEncode(encoding::Bytes(32, 0x42));
  CurlRun created = Call("POST", "/request?email=a%40example.com&encryption-key=" + key,
                         {"Content-Type: application/pdf"}, SmallPdf());
  ASSERT_EQ(created.status, 200) << created.body;
  // The ID of the stored document is not known beforehand, so it is taken from the link that
  // creation sent to the service.
  std::string archived = requests.Created()[0]["signers"][0]["envelope_items"][0]["link"];
  // The fragment goes first: a "/" inside it would otherwise be found by rfind and give a wrong
  // file ID.
  archived = archived.substr(0, archived.find('#'));
  const std::string file_id = archived.substr(archived.rfind('/') + 1);

  // The service knows the document but has no signature requests for it, which gives the empty
  // list in the expected answer.
  fake.On(Base::Api, "GET", "/signature/" + file_id + "/request", Answer::Json(200, "[]"));
  // The "#" has to be escaped. Left bare, it would start the fragment of the outer URL and the key
  // would not reach the server.
  const std::string target = "/request/file/status?file_url=" + urls::QueryEscape(archived + "#" + key);
  // The document's own link, as its metadata holds it (the key the caller sent, in Base64).
  const std::string own_link = archived + "#" + encoding::Base64Encode(encoding::Bytes(32, 0x42));
  // The JSON type keeps insertion order and the texts are compared, so the order of the three
  // fields is checked along with their values.
  Json golden = {{"file_id", file_id}, {"file_url", own_link}, {"signature_requests", Json::array()}};
  // "file" names the link as well.
  for (const std::string& asked : {target, "/request/file/status?file=" + urls::QueryEscape(archived + "#" + key)}) {
    SCOPED_TRACE(asked);
    CurlRun status = Call("GET", asked);
    ASSERT_EQ(status.status, 200) << status.body;
    EXPECT_EQ(Json::parse(status.body).dump(), golden.dump());
  }

  // A later answer for the same method and path takes the place of the earlier one, so the same
  // target now meets a refusal.
  fake.On(Base::Api, "GET", "/signature/" + file_id + "/request", Answer::Json(403, R"({"message":"not yours"})"));
  CurlRun refused = Call("GET", target);
  EXPECT_EQ(refused.status, 403) << refused.body;
  // Unlike the creation route, this one answers a service failure as an object with an error code.
  EXPECT_EQ(Json::parse(refused.body)["error_code"], "forbidden");

  // The parameter decodes to a local path, which the route must refuse and not open.
  CurlRun local = Call("GET", "/request/file/status?file_url=%2Fetc%2Fpasswd");
  EXPECT_EQ(local.status, 400) << local.body;
}

// The administration routes' own checks and the statuses of their failures.
TEST_F(RouteAreas, AdministrationRoutesCheckTheirInputs) {
  struct Case {
    std::string method, target;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string answer;  // exact body, or a piece of it after "~"
  };
  // Each row fails one check, and the order of checks shows: edit without any parameter names
  // "email" first, and asks for new-email or new-name once "email" is there. "vellumark=yes" is no
  // value the decoder takes for a flag. The last row asks with GET for a process path that has no
  // such route.
  const std::vector<Case> cases = {
      {"POST", "/request/edit", {}, "x", 400, "email param is required"},
      {"POST", "/request/edit?email=a%40b", {}, "x", 400, "either new-email or new-name param is required"},
      {"POST", "/request/remind", {}, "", 400, "request_url param is required"},
      {"POST",
       "/request/cancel",
       {"Content-Type: application/json"},
       R"({"url":""})",
       400,
       "~\"error_code\":\"missing_parameter\""},
      {"POST",
       "/request/file/add?vellumark=yes",
       {"Content-Type: application/pdf"},
       "x",
       400,
       "Could not decode query parameters"},
      {"POST", "/request/file/add", {"Content-Type: text/plain"}, "x", 400, "Expected a JSON or PDF body"},
      {"POST", "/request/file/add", {}, "", 400, "invalid content type: \"mime: no media type\""},
      {"GET", "/signing-process/list/cancel", {}, "", 404, "~Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    CurlRun run = Call(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(run.status, c.status);
    // The "~" is a mark of this table and not part of the answer, so it is cut off before the
    // search: "~Not Found" looks for "Not Found" anywhere in the body.
    if (c.answer.starts_with("~")) {
      EXPECT_NE(run.body.find(c.answer.substr(1)), std::string::npos) << run.body;
    } else {
      EXPECT_EQ(run.body, c.answer);
    }
  }
}

// Edit answers a failure as a JSON string; remind passes the service's 404 on.
TEST_F(RouteAreas, EditAndRemindReachTheService) {
  // The empty list means that the service has no signature request for the document sent, whatever
  // its ID.
  fake.On(Base::Api, "GET", "/v2/document/*/signature/request", Answer::Json(200, "[]"));
  CurlRun edited =
      Call("POST", "/request/edit?email=a%40b&new-name=Bea", {"Content-Type: application/pdf"}, SmallPdf());
  // A document the service does not know: not one of the statuses edit passes on.
  EXPECT_EQ(edited.status, 500);
  // Reading the answer as a string also checks its form, since an object would throw here.
  EXPECT_NE(Json::parse(edited.body).get<std::string>().find("file_not_found"), std::string::npos) << edited.body;
  // The "*" for the method lets the test leave open which one remind uses towards the service.
  fake.On(Base::Api, "*", "/signature/request/*", Answer::Json(404, R"({"message":"no such request"})"));
  // The signing link is escaped as a whole, so that its own "?" and "=" stay inside the one
  // parameter. The request ID that remind needs, "sr-9", is in the link's query.
  CurlRun reminded = Call("POST", "/request/remind?request_url=" +
                                      std::string("https%3A%2F%2Fapp.example%2Fsign%3FsignatureRequestID%3Dsr-9"));
  EXPECT_EQ(reminded.status, 404) << reminded.body;
  EXPECT_TRUE(Json::parse(reminded.body).is_string());
}

// The organisation's reminder: no query stores {"enforced": true}; a bad number is refused
// before the organisation is looked up.
TEST_F(RouteAreas, OrganisationReminderQuery) {
  // The message quotes the value as sent, so the caller sees which text was not taken as a number.
  CurlRun bad = Call("POST", "/org/process-reminder?interval=two");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "invalid 'interval' query parameter: \"two\" is not a whole number");
  // "yes" is not among the texts this flag accepts, and it is refused instead of being read as
  // false.
  CurlRun enforced = Call("POST", "/org/process-reminder?enforced=yes");
  EXPECT_EQ(enforced.status, 400);
  EXPECT_TRUE(enforced.body.starts_with("invalid 'enforced' query parameter: ")) << enforced.body;
  // Both refusals above are counted together. A lookup made before the query is checked would show
  // here.
  EXPECT_EQ(ServiceCalls("GET", "/user"), 0u);
}

// The service's plain text is wrapped as JSON: "pong" with its two quotes and the closing newline
// makes seven bytes, sent with the JSON content type.
TEST_F(RouteAreas, PingAnswersAJsonString) {
  fake.On(Base::Api, "GET", "/ping", Answer::Text(200, "pong"));
  CurlRun run = Call("GET", "/ping");
  EXPECT_EQ(run.status, 200);
  EXPECT_EQ(run.body, "\"pong\"\n");
  EXPECT_EQ(run.Header("Content-Type"), "application/json");
}

// A process view never shows the signer token outside the signing link, nor the app domain.
TEST_F(RouteAreas, SigningProcessViewKeepsTheTokenInTheLink) {
  // The two requests differ on purpose. The first has all that a signing link needs, the second
  // has a token but no app domain.
  Json process = {
      {"process_id", "p-1"},
      {"name", "Board"},
      {"status", "pending"},
      {"signature_requests",
       {{{"id", "sr-1"}, {"signing_process_id", "p-1"}, {"signer_token", "tok-secret"}, {"app_domain", kAppDomain}},
        {{"id", "sr-2"}, {"signer_token", "tok-two"}}}}};
  fake.On(Base::Api, "GET", "/signing-processes/p-1", Answer::Json(200, process.dump()));
  CurlRun run = Call("GET", "/signing-process/p-1");
  ASSERT_EQ(run.status, 200) << run.body;
  Json view = Json::parse(run.body);
  const auto& srs = view["signature_requests"];
  ASSERT_EQ(srs.size(), 2u);
  // The process ID is added to the link because this request carries "signing_process_id".
  EXPECT_EQ(srs[0]["signing_url"],
            kAppDomain + "/sign?signatureRequestID=sr-1&signerToken=tok-secret&signingProcessID=p-1");
  // Without an app domain no link can be built, so the field is left out and not set to an empty
  // string.
  EXPECT_FALSE(srs[1].contains("signing_url"));
  for (const auto& sr : srs) {
    EXPECT_FALSE(sr.contains("signer_token"));
    EXPECT_FALSE(sr.contains("app_domain"));
  }
  // The token appears once: inside the link.
  const std::string body = run.body;
  // Equal first and last positions mean that the text occurs at most once, and the link compared
  // above shows that it does occur.
  EXPECT_EQ(body.find("tok-secret"), body.rfind("tok-secret"));
  // The second request has no link, so its token has no place in the answer at all.
  EXPECT_EQ(body.find("tok-two"), std::string::npos);

  fake.On(Base::Api, "GET", "/signing-processes",
          Answer::Json(200, R"({"content":[{"process_id":"p-2"}],"total_pages":1,"total_elements":1,"page":0})"));
  // A page that is no number is not refused here. It is dropped, and the query that reaches the
  // service below holds no page.
  CurlRun listed = Call("GET", "/signing-process/list?page=word");
  EXPECT_EQ(listed.status, 200) << listed.body;
  EXPECT_EQ(Json::parse(listed.body)["content"][0]["process_id"], "p-2");
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/signing-processes").back().Query(), "include_empty=true");
}

// Creation: structured positions are stored in text form, and each signer's key is handed out
// only in the fragment of its signing link, where it opens that signer's documents.
TEST_F(RouteAreas, SigningProcessCreationHandsOutKeysInTheLinkFragment) {
  // This is the key of the document itself. At the end of the chain below it has to come out again
  // unchanged.
  const std::string doc_key = encoding::HexEncode(encoding::Bytes(32, 0x07));
  fake.On(Base::Store, "GET", "/f*", Answer::Status(200));
  // The service's answer has no "signing_process_id", so the expected link has no such parameter,
  // unlike the one in the view of a stored process.
  fake.On(Base::Api, "POST", "/signing-processes",
          Answer::Json(201, R"({"process_id":"sp-1","name":"p","signature_requests":[{"id":"sr-1",)"
                            R"("signer":{"email":"anna@example.com"},"signer_token":"tok-1","app_domain":")" +
                                kAppDomain + R"("}]})"));
  // Three entries cover the three forms a position may have: a structured object, a null, and one
  // already in text form with its own status and sign order.
  Json item = {{"link", fake.Url(Base::Store) + "/f1#" + doc_key},
               {"filename", "doc.pdf"},
               {"signature_positions",
                {{{"pageNo", 2}, {"llx", 10}, {"lly", 20}, {"height", 50}},
                 nullptr,
                 {{"position", "kept"}, {"status", "signed"}, {"sign_order", 3}}}}};
  Json body = {{"name", "p"}, {"signers", {{{"email", "anna@example.com"}, {"envelope_items", {item}}}}}};
  CurlRun run = Call("POST", "/signing-process/create", {"Content-Type: application/json"}, body.dump());
  ASSERT_EQ(run.status, 201) << run.body;
  Json view = Json::parse(run.body);
  const std::string link = view["signature_requests"][0]["signing_url"];
  // Without a "#" the find below would give npos, and npos + 1 is 0, so the whole link would be
  // decoded as a key.
  ASSERT_NE(link.find('#'), std::string::npos) << link;
  EXPECT_EQ(link.substr(0, link.find('#')), kAppDomain + "/sign?signatureRequestID=sr-1&signerToken=tok-1");
  EXPECT_EQ(run.body.find("signer_token"), std::string::npos);
  // The fragment holds the signer's key in Base64 with the URL alphabet, so the same alphabet is
  // needed to decode it.
  auto key = encoding::Base64Decode(link.substr(link.find('#') + 1), encoding::kURLEncoding);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->size(), 32u);

  auto posts = fake.Requests(Base::Api, "POST", "/signing-processes");
  ASSERT_EQ(posts.size(), 1u);
  // From here on the checks are on what the service received, not on what the caller was told.
  Json sent = Json::parse(posts[0].body)["signers"][0]["envelope_items"][0];
  // Two of the three entries remain, as the null is dropped. The structured one becomes JSON text
  // inside a string, with its keys in the order sent, and gets the status "pending". The other
  // keeps "signed" and its sign order 3; a position without a sign order has no such field.
  Json want_positions = Json::parse(
      R"([{"position":"{\"pageNo\":2,\"llx\":10,\"lly\":20,\"height\":50}","legal_weight":"","jurisdiction":"","status":"pending"},)"
      R"({"position":"kept","legal_weight":"","jurisdiction":"","status":"signed","sign_order":3}])");
  EXPECT_EQ(sent["signature_positions"].dump(), want_positions.dump());
  // The key in the fragment opens the signer's wrapped document key.
  auto url = urls::ParseURL(sent["link"].get<std::string>());
  // The link sent to the service has a fragment written like a query, with the document key under
  // "key" in wrapped form.
  ASSERT_TRUE(url);
  auto [fields, err] = urls::ParseQuery(url->fragment);
  auto wrapped = encoding::Base64Decode(fields.Get("key"), encoding::kURLEncoding);
  ASSERT_TRUE(wrapped);
  // The signer's key was decoded to raw bytes and goes in as hex, while the wrapped key goes in as
  // the bytes it decoded to.
  auto opened = pdf::crypt::DecryptEncryptionKey(Context(), std::string(wrapped->begin(), wrapped->end()),
                                                 encoding::HexEncode(*key), "", "");
  ASSERT_TRUE(opened) << opened.error().Text();
  // This closes the chain: the key from the caller's signing link opens what the service holds and
  // gives the document key of the original item.
  EXPECT_EQ(*opened, doc_key);

  // A process that mails its signers hands out no key.
  fake.ClearJournal();
  // The rest of the body is sent again unchanged, so any difference in the answer comes from this
  // switch.
  body["send_email"] = true;
  CurlRun mailed = Call("POST", "/signing-process/create", {"Content-Type: application/json"}, body.dump());
  ASSERT_EQ(mailed.status, 201) << mailed.body;
  // The link is compared whole, without cutting at "#", so a key handed out here would fail the
  // test.
  EXPECT_EQ(Json::parse(mailed.body)["signature_requests"][0]["signing_url"],
            kAppDomain + "/sign?signatureRequestID=sr-1&signerToken=tok-1");
}

// A missing body is reported as an error in the positions as well. For a bad position the message
// says where it is, counting from 1: the first signer, item and position are all "1". The page
// number is sent as the text "2", which is not taken for a number.
TEST_F(RouteAreas, SigningProcessCreationRefusesBadPositions) {
  CurlRun empty = Call("POST", "/signing-process/create", {"Content-Type: application/json"});
  EXPECT_EQ(empty.status, 400);
  Json e = Json::parse(empty.body);
  EXPECT_EQ(e["error_code"], "unable_to_process_input_file");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("Invalid signature positions: "));

  Json body = {{"name", "p"},
               {"signers", {{{"email", "a@b"}, {"envelope_items", {{{"signature_positions", {{{"pageNo", "2"}}}}}}}}}}};
  CurlRun bad = Call("POST", "/signing-process/create", {"Content-Type: application/json"}, body.dump());
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(Json::parse(bad.body)["message"].get<std::string>().starts_with(
      "Invalid signature positions: signer 1 envelope item 1: invalid signature position 1: "))
      << bad.body;
}

// The bearer-prefix rule: which credential and which base each prescription call reaches.
TEST_F(RouteAreas, PrescriptionAuthentication) {
  // The path is answered with 200 on both bases, so a call sent to the wrong one still succeeds.
  // The journal, not the status, shows where it went.
  fake.On(Base::Api, "POST", "/eprescription/revoke/*", Answer::Status(200));
  fake.On(Base::Partner, "POST", "/eprescription/revoke/*", Answer::Status(200));
  struct Case {
    std::string authorization;  // "" sends none
    Base base;
    std::string arrives;
  };
  // "Bearer epdg:" and "Bearer qax:" lose their prefix, and "qax:" also moves the call to the
  // partner network. With a lower-case "bearer" nothing is cut off. Other credentials pass
  // unchanged, and a call with none gets the server's own token.
  const std::vector<Case> cases = {
      {"Bearer epdg:T1", Base::Api, "Bearer T1"},
      {"Bearer qax:T2", Base::Partner, "Bearer T2"},
      {"bearer oauth:T3", Base::Api, "bearer oauth:T3"},
      {"Bearer plain", Base::Api, "Bearer plain"},
      {"api-key-123", Base::Api, "api-key-123"},
      {"Basic dXNlcjpwdw==", Base::Api, "Basic dXNlcjpwdw=="},
      {"", Base::Api, "Bearer server-token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.authorization);
    // Each row counts exactly one call, so the calls of earlier rows must be gone.
    fake.ClearJournal();
    CurlRun run = Call("POST", "/ePrescription/revoke/rx-1", AuthorizedAs(c.authorization));
    EXPECT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body, "");
    auto calls = fake.Requests(c.base, "POST", "/eprescription/revoke/rx-1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Header("Authorization"), c.arrives);
  }
}

// Cancellation follows the chosen target; dispensing always goes to the partner network, with
// the dispenses of a JSON body, and refuses a body of another type.
TEST_F(RouteAreas, PrescriptionCancelAndDispense) {
  // Cancelling is answered on both bases, so that the empty journal of the other base proves the
  // choice. Dispensing is set up on the partner alone.
  fake.On(Base::Partner, "POST", "/eprescription/cancel/*", Answer::Status(200));
  fake.On(Base::Api, "POST", "/eprescription/cancel/*", Answer::Status(200));
  fake.On(Base::Partner, "*", "/eprescription/dispense/*", Answer::Status(200));
  EXPECT_EQ(Call("POST", "/ePrescription/cancel/rx-1/event/ev-2", {"Authorization: Bearer qax:Q"}).status, 200);
  auto cancelled = fake.Requests(Base::Partner, "POST", "/eprescription/cancel/rx-1/event/ev-2");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].Header("Authorization"), "Bearer Q");
  EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/eprescription/cancel/*").empty());

  // No credential is sent, and the call still goes to the partner network, so for dispensing the
  // target does not depend on a "qax:" prefix.
  CurlRun dispensed = Call("POST", "/ePrescription/dispense/rx-1?force=TRUE", {"Content-Type: application/json"},
                           R"([{"id":"med-1","amount":2}])");
  EXPECT_EQ(dispensed.status, 200) << dispensed.body;
  auto calls = fake.Requests(Base::Partner, "*", "/eprescription/dispense/*");
  ASSERT_EQ(calls.size(), 1u);
  // "force=TRUE" arrives as false: capitals do not count for this flag, although they do for
  // auto-sign. The parameter is sent on even when false.
  EXPECT_EQ(calls[0].target, "/eprescription/dispense/rx-1?force=false");
  EXPECT_NE(calls[0].body.find("med-1"), std::string::npos) << calls[0].body;

  // The body would be valid JSON, so the refusal can come only from its content type.
  CurlRun wrong_type = Call("POST", "/ePrescription/dispense/rx-1", {"Content-Type: text/plain"}, "[]");
  EXPECT_EQ(wrong_type.status, 400);
  EXPECT_EQ(Json::parse(wrong_type.body)["error_code"], "unknown_error");
}

// Locking reaches the service; its refusal is not reported as success.
TEST_F(RouteAreas, PrescriptionLockReportsTheServiceOutcome) {
  // The conflict is set up on the partner network, and its 409 must reach the caller as it is.
  fake.On(Base::Partner, "POST", "/eprescription/lock/*", Answer::Json(409, R"({"message":"locked"})"));
  CurlRun refused = Call("POST", "/ePrescription/lock/rx-1?reason=check");
  EXPECT_EQ(refused.status, 409) << refused.body;
  fake.On(Base::Partner, "POST", "/eprescription/unlock/*", Answer::Status(200));
  EXPECT_EQ(Call("POST", "/ePrescription/unlock/rx-1?reason=done").status, 200);

  // The size is checked on its own: "big" is no number, and the answer is an object whose message
  // names the parameter.
  CurlRun size = Call("POST", "/ePrescription/create?size=big", {}, "CHMED16A1...");
  EXPECT_EQ(size.status, 400);
  EXPECT_EQ(Json::parse(size.body)["message"], "unable to parse size");
}

}  // namespace
}  // namespace norvanta::server_test
