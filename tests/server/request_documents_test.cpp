// The documents and signature positions of a signature request as the Local API reads them.
#include <gtest/gtest.h>

#include <cmath>

#include "fake/fake_service.hpp"
#include "server/request_documents.hpp"
#include "server/server_test_support.hpp"

namespace norvanta::server_test {
namespace {

using server::getRequestDocuments;
using Documents = std::vector<operations::RequestDocument>;

// One call of getRequestDocuments with the query's position parsed as the routes do.
struct Call {
  // Two layers: an error when the call itself failed, an empty optional when it has already
  // written an answer, and otherwise the documents. It starts as the empty optional because the
  // constructor can only fill it once the request and response exist.
  server::Answerable<Documents> outcome = std::optional<Documents>();
  Captured answer;

  // Runs the whole call during construction, so a test only looks at `outcome` and `answer`
  // afterwards. `service` may be a temporary that ends with the full expression, so it is used
  // here and not kept. The default key is there because form bodies are refused without one; a
  // test passes "" to go without.
  Call(std::string target, std::vector<std::pair<std::string, std::string>> headers, std::string body,
       std::string key = "00ff", const operations::Service& service = operations::Service()) {
    auto request = MakeRequest("POST", std::move(target), std::move(headers), std::move(body));
    auto response = CaptureResponse(answer);
    auto position = server::parseSignaturePositionParams(*request);
    auto positions = server::parseSignaturePositionsParams(*request);
    // The position parameters of `target` must parse, since both results are dereferenced below.
    // Malformed ones are tested on the parsers directly, in the SignaturePositionParams tests.
    EXPECT_TRUE(position && positions);
    outcome = getRequestDocuments(*request, *response, request->QueryParam("filename"), key, "", service,
                                  request->QueryParam("jurisdiction"), request->QueryParam("legal-weight"), *position,
                                  *positions);
  }
  // The documents, or a failure naming what came instead.
  const Documents& Docs() const {
    // Static, so that the reference returned after a failure stays valid and the test can go on to
    // its own size check.
    static const Documents none;
    // The outer layer must be tested before the inner one: on an error there is no optional to
    // look into, and the error's text is shown instead of the answer.
    EXPECT_TRUE(outcome && *outcome) << (outcome ? "answered " + std::to_string(answer.status) + ": " + answer.body
                                                 : outcome.error().Text());
    return outcome && *outcome ? **outcome : none;
  }
  // True when it answered 400 in plain text with exactly `text`.
  ::testing::AssertionResult Refused(std::string_view text) const {
    // The three checks go from the outside in, each with its own message: an error, then documents
    // where none should be, then an answer with another status, type or text.
    if (!outcome) return ::testing::AssertionFailure() << "error outcome: " << outcome.error().Text();
    if (*outcome) return ::testing::AssertionFailure() << "documents instead of an answer";
    if (answer.status != 400 || answer.header.Get("Content-Type") != "text/plain; charset=UTF-8" ||
        answer.body != text) {
      return ::testing::AssertionFailure() << answer.status << " " << answer.body;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST(RequestDocuments, MediaTypesThatAreRefused) {
  // The comparison is exact, so these cases also fix the quotation marks around the inner message.
  EXPECT_TRUE(Call("/request", {}, "x").Refused("invalid content type: \"mime: no media type\""));
  EXPECT_TRUE(Call("/request", {{"Content-Type", "pdf"}}, "x")
                  .Refused("invalid content type: \"mime: expected slash after first token\""));
  EXPECT_TRUE(
      Call("/request", {{"Content-Type", "text/plain"}}, "x").Refused("Unsupported content type \"text/plain\""));
  for (const char* type : {"multipart/form-data; boundary=x", "application/x-www-form-urlencoded"}) {
    // The last argument is an empty key. The body "files=x" is no multipart body with boundary x,
    // yet the answer is about the key: the key is checked before the form is read.
    EXPECT_TRUE(Call("/request", {{"Content-Type", type}}, "files=x", "")
                    .Refused("encryption key is required when requesting with multiple documents"));
  }
}

TEST(RequestDocuments, APdfBodyIsOneDocumentWithTheQuerysPositionsAndChecksItsPlaceholders) {
  const std::string pdf = SmallPdf("sig1");
  // Mixes the short and long parameter names (px, position-y) in one query. The encoded list entry
  // reads {"pageNo":3}, so page 3 can only come from the list and page 2 only from the single
  // position.
  const std::string query =
      "/request?filename=a.pdf&jurisdiction=CH&legal-weight=QES&page=2&px=10&position-y=20&height=30"
      "&signature-positions=%7B%22pageNo%22%3A3%7D";
  // Parameters and upper case do not change the media type.
  Call call(query, {{"Content-Type", "Application/PDF; charset=binary"}}, pdf);
  ASSERT_EQ(call.Docs().size(), 1u);
  const operations::RequestDocument& doc = call.Docs()[0];
  EXPECT_EQ(doc.Filename, "a.pdf");
  EXPECT_EQ(doc.Jurisdiction, "CH");
  EXPECT_EQ(doc.LegalWeight, "QES");
  // Only what the query gave is written: px became llx, position-y became lly, and without a
  // positioning parameter there is no such member.
  EXPECT_EQ(doc.SignaturePosition, R"({"pageNo":2,"llx":10,"lly":20,"height":30})");
  ASSERT_EQ(doc.SignaturePositions.size(), 1u);
  EXPECT_EQ(doc.SignaturePositions[0].PageNo, 3);
  // An uploaded body is carried as a readable document with an empty URL; the entries of a JSON
  // body are the reverse, a URL and no document.
  EXPECT_EQ(ReadWhole(doc.File.Document), pdf);
  EXPECT_TRUE(doc.File.URL.empty());

  EXPECT_TRUE(Call("/request?placeholder-id=sig1", {{"Content-Type", "application/pdf"}}, pdf).Docs().size() == 1);
  Call missing("/request?placeholder-id=other", {{"Content-Type", "application/pdf"}}, pdf);
  EXPECT_FALSE(missing.outcome && *missing.outcome);
  // The check above would also hold for an error outcome; the status shows that the call answered
  // by itself.
  EXPECT_EQ(missing.answer.status, 400);
  EXPECT_TRUE(missing.answer.body.starts_with("placeholder validation failed: ")) << missing.answer.body;
  // The first entry names the field sig1, which the PDF has, and the second names nope, which it
  // lacks. Entries are counted from 1 in the message, hence position 2.
  Call listed(
      "/request?signature-positions=%7B%22placeholder%22%3A%22sig1%22%7D&signature-positions="
      "%7B%22placeholder%22%3A%22nope%22%7D",
      {{"Content-Type", "application/pdf"}}, pdf);
  EXPECT_EQ(listed.answer.status, 400);
  EXPECT_TRUE(listed.answer.body.starts_with("placeholder validation failed for position 2: ")) << listed.answer.body;
}

TEST(RequestDocuments, JsonEntriesKeepTheirOwnPlaceholderAndPositions) {
  const std::string body = R"({"files": [
      {"url": "https://da.example/d/1#k1", "name": "one.pdf", "placeholder": "buyer"},
      {"url": "https://da.example/d/2#k2", "name": "two.pdf", "signature_positions": []},
      {"url": "https://da.example/d/3#k3", "name": "three.pdf", "type": "Attachment",
       "signature_positions": [{"pageNo": 5, "positioning": "diagonal"}]},
      {"url": "https://da.example/d/4#k4", "name": "four.pdf", "type": "attachment"}]})";
  // The key is empty here and the call still succeeds: unlike the form types, a JSON body needs
  // none. The query supplies page 1 as the single position and page 9 as the list, so inherited
  // values can be told from the entries' own 5.
  Call call("/request?legal-weight=SES&page=1&signature-positions=%7B%22pageNo%22%3A9%7D",
            {{"Content-Type", "application/json"}}, body, "");
  const Documents& docs = call.Docs();
  ASSERT_EQ(docs.size(), 4u);
  EXPECT_EQ(docs[0].File.URL, "https://da.example/d/1#k1");
  EXPECT_EQ(docs[0].Filename, "one.pdf");
  // The entry's placeholder is merged into the query's single position rather than replacing it:
  // page 1 stays and the positioning becomes "placeholder".
  EXPECT_EQ(docs[0].SignaturePosition, R"({"pageNo":1,"positioning":"placeholder","placeholder":"buyer"})");
  EXPECT_EQ(docs[1].SignaturePosition, R"({"pageNo":1})");
  EXPECT_TRUE(docs[1].SignaturePositions.empty()) << "an empty list is the entry's own";
  EXPECT_EQ(docs[2].LegalWeight, "SES") << "only the exact type \"attachment\" makes an attachment";
  ASSERT_EQ(docs[2].SignaturePositions.size(), 1u);
  EXPECT_EQ(docs[2].SignaturePositions[0].PageNo, 5);
  EXPECT_EQ(docs[2].SignaturePositions[0].Positioning, "") << "an unknown positioning falls back";
  EXPECT_EQ(docs[3].LegalWeight, "attachment");
  ASSERT_EQ(docs[3].SignaturePositions.size(), 1u);
  // This entry has no signature_positions member, so it takes the query's list with page 9. The
  // second entry's empty list, by contrast, keeps that list out.
  EXPECT_EQ(docs[3].SignaturePositions[0].PageNo, 9);
  // The links are passed on as they are; nothing is opened at this stage.
  for (const auto& doc : docs) EXPECT_EQ(doc.File.Document, nullptr);

  // An empty "files" list is accepted and gives no documents, whereas a form without files is
  // refused.
  EXPECT_TRUE(Call("/request", {{"Content-Type", "application/json"}}, R"({"files":[]})").Docs().empty());
  Call broken("/request", {{"Content-Type", "application/json"}}, R"({"files": 3})");
  EXPECT_EQ(broken.answer.status, 400);
  EXPECT_FALSE(broken.answer.body.empty());
}

// The boundary is fixed, so the Content-Type header of the request must name XyZ too. Names go in
// unescaped, backslashes included. The closing "note" part has no filename, so even an empty
// `files` gives a well-formed form, just one without uploads.
std::string Multipart(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body;
  for (const auto& [name, content] : files) {
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"files\"; filename=\"" + name +
            "\"\r\nContent-Type: application/pdf\r\n\r\n" + content + "\r\n";
  }
  body += "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--XyZ--\r\n";
  return body;
}

TEST(RequestDocuments, UploadsBecomeDocumentsWithTheSinglePositionOnly) {
  const std::string with_field = SmallPdf("sig1");
  const std::string without = SmallPdf();
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "multipart/form-data; boundary=XyZ"}};
  // Both uploads carry a directory in their name, one in Windows style and one climbing upwards;
  // only the last component may remain. The query also has a list entry for page 3, which uploads
  // do not take over.
  Call call("/request?placeholder-id=sig1&signature-positions=%7B%22pageNo%22%3A3%7D", headers,
            Multipart({{"C:\\Users\\me\\first.pdf", with_field}, {"../second.pdf", with_field}}));
  const Documents& docs = call.Docs();
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].Filename, "first.pdf");
  EXPECT_EQ(docs[1].Filename, "second.pdf");
  EXPECT_EQ(ReadWhole(docs[1].File.Document), with_field);
  EXPECT_TRUE(docs[0].SignaturePositions.empty());
  EXPECT_EQ(docs[0].SignaturePosition, R"({"positioning":"placeholder","placeholder":"sig1"})");

  // The first file has the field and the second does not, so this fails unless every upload is
  // checked; the message names the file instead of a position number.
  Call second_lacks("/request?placeholder-id=sig1", headers, Multipart({{"a.pdf", with_field}, {"b.pdf", without}}));
  EXPECT_EQ(second_lacks.answer.status, 400);
  EXPECT_TRUE(second_lacks.answer.body.starts_with("placeholder validation failed for b.pdf: "))
      << second_lacks.answer.body;
  EXPECT_TRUE(Call("/request", headers, Multipart({})).Refused("no files submitted in request form"));
  Call broken("/request", headers, "--XyZ\r\nno header end");
  EXPECT_EQ(broken.answer.status, 400);
  EXPECT_TRUE(broken.answer.body.starts_with("could not read files from form: ")) << broken.answer.body;
}

TEST(RequestDocuments, FormLinksAreOpenedAsLinksOnly) {
  fake::FakeService fake({fake::Base::Store});
  fake.On(fake::Base::Store, "GET", "/docs/contract.pdf", fake::Answer::Text(200, "%PDF-contract"));
  const std::vector<std::pair<std::string, std::string>> form = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const std::string link = fake.Url(fake::Base::Store) + "/docs/contract.pdf?token=secret";
  Call call("/request?signature-positions=%7B%22pageNo%22%3A3%7D", form, "files=" + urls::QueryEscape(link));
  const Documents& docs = call.Docs();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].Filename, "contract.pdf") << "no query or key in the name";
  EXPECT_EQ(ReadWhole(docs[0].File.Document), "%PDF-contract");
  // Linked documents keep the query's list, unlike uploads.
  EXPECT_EQ(docs[0].SignaturePositions.size(), 1u);

  // A query value of the same name comes after the body's.
  Call both("/request?files=" + urls::QueryEscape(link), form, "files=" + urls::QueryEscape(link));
  EXPECT_EQ(both.Docs().size(), 2u);

  Call local("/request", form, "files=%2Fetc%2Fpasswd");
  EXPECT_EQ(local.answer.status, 400);
  EXPECT_TRUE(local.answer.body.starts_with("could not load file /etc/passwd err: ")) << local.answer.body;
  EXPECT_NE(local.answer.body.find("Failed to open input file"), std::string::npos);

  // A link that cannot be opened is named in its digested form: its key never leaves.
  const std::string key = "6b6579206f662074686520646f63756d656e74206e6f20657272";
  Call missing("/request", form, "files=" + urls::QueryEscape(fake.Url(fake::Base::Store) + "/gone#key=" + key));
  EXPECT_EQ(missing.answer.status, 400);
  EXPECT_TRUE(
      missing.answer.body.starts_with("could not load file " + fake.Url(fake::Base::Store) + "/gone#key=digest_"))
      << missing.answer.body;
  EXPECT_EQ(missing.answer.body.find(key), std::string::npos) << missing.answer.body;

  EXPECT_TRUE(Call("/request", form, "other=1").Refused("no files submitted in request form"));
  // A value that is no URL is not answered here: the framework answers it with 500, and its
  // text, which goes to the log, leaves the key out.
  Call bad("/request", form, "files=" + urls::QueryEscape("http://h/%zz#the-key"));
  ASSERT_FALSE(bad.outcome);
  // Still 0, so nothing was written to the response before the error was returned.
  EXPECT_EQ(bad.answer.status, 0);
  EXPECT_TRUE(bad.outcome.error().Text().starts_with("invalid file URL \"http://h/%zz\""))
      << bad.outcome.error().Text();
  EXPECT_EQ(bad.outcome.error().Text().find("the-key"), std::string::npos);
}

TEST(SignaturePositionParams, TheQueryGivesOnePosition) {
  struct Case {
    const char* query;
    const char* json;  // empty: refused
  };
  // Pairs worth noting: position-x wins over px whatever their order, a page must be a whole
  // number (1.0 is refused), "absolute" leaves no member behind, and a placeholder-id overrides
  // the positioning given beside it.
  const Case cases[] = {
      {"", ""},
      {"px=1&py=2", R"({"llx":1,"lly":2})"},
      {"position-x=5&px=1", R"({"llx":5})"},
      {"page=-1", R"({"pageNo":-1})"},
      {"page=1.0", nullptr},
      {"position-y=abc", nullptr},
      // NaN and the infinities are numbers: the position cannot be written and is dropped.
      {"height=nan", ""},
      {"page=1&px=NaN", ""},
      {"position-y=-Inf", ""},
      {"height=%2BInfinity", ""},
      {"positioning=absolute&page=1", R"({"pageNo":1})"},
      {"positioning=relative", R"({"positioning":"relative"})"},
      {"placeholder-id=s1&positioning=relative", R"({"positioning":"placeholder","placeholder":"s1"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto request = MakeRequest("GET", std::string("/x?") + c.query);
    auto position = server::parseSignaturePositionParams(*request);
    // Only a null `json` stands for a refusal. An empty string means that the query was accepted
    // but leaves no position to write, so "page=1&px=NaN" loses its valid page as well.
    if (c.json == nullptr) {
      EXPECT_FALSE(position);
      continue;
    }
    ASSERT_TRUE(position) << position.error().Text();
    EXPECT_EQ(position->String(), c.json);
  }
}

TEST(SignaturePositionParams, TheListNamesItsFirstMalformedEntry) {
  // The entries decode to {} and {bad. The empty object is valid, so the error has to name entry
  // 2, counted from 1.
  auto request = MakeRequest("GET", "/x?signature-positions=%7B%7D&signature-positions=%7Bbad");
  auto positions = server::parseSignaturePositionsParams(*request);
  ASSERT_FALSE(positions);
  EXPECT_TRUE(positions.error().Text().starts_with("invalid JSON in signature position 2: "))
      << positions.error().Text();
  // A missing parameter is no error but an empty list.
  auto none = server::parseSignaturePositionsParams(*MakeRequest("GET", "/x"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(VellumarkPlacement, IsReadOnlyForAQrCodeWithoutSignaturePage) {
  pdf::processor::PrepareParams params;
  params.DigitalArchive = true;
  params.SignaturePage = true;
  EXPECT_TRUE(server::setVellumarkOptions(*MakeRequest("GET", "/x?qr-llx=bad"), params)) << "not read at all";

  // With the signature page off, the same parameters become required.
  params.SignaturePage = false;
  struct Case {
    const char* query;
    const char* missing;  // the parameter the error names; null: accepted
  };
  // Each refused row spoils a single parameter, so the name in the error is unambiguous. Page 0 is
  // accepted, a page with a sign is not, and an empty value counts as missing.
  const Case cases[] = {
      {"qr-llx=1&qr-lly=2&qr-height=3&qr-page=0", nullptr},
      {"qr-llx=1&qr-lly=2&qr-height=3", "qr-page"},
      {"qr-llx=1&qr-lly=2&qr-height=3&qr-page=-1", "qr-page"},
      {"qr-llx=1&qr-lly=2&qr-height=3&qr-page=+1", "qr-page"},
      {"qr-lly=2&qr-height=3&qr-page=1", "qr-llx"},
      {"qr-llx=1&qr-lly=&qr-height=3&qr-page=1", "qr-lly"},
      {"qr-llx=1&qr-lly=2&qr-height=x&qr-page=1", "qr-height"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // A fresh copy for each case, so that the values stored by the accepted row cannot reach the
    // later ones.
    pdf::processor::PrepareParams changed = params;
    Status read = server::setVellumarkOptions(*MakeRequest("GET", std::string("/x?") + c.query), changed);
    if (c.missing == nullptr) {
      ASSERT_TRUE(read) << read.error().Text();
      EXPECT_EQ(changed.VellumarkOptions.LLx, 1);
      EXPECT_EQ(changed.VellumarkOptions.LLy, 2);
      EXPECT_EQ(changed.VellumarkOptions.Height, 3);
      EXPECT_EQ(changed.VellumarkOptions.Page, 0u);
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Text(),
              std::string("missing or incorrect required parameter for manual Vellumark placement: ") + c.missing);
    // In most refused rows qr-llx=1 is itself valid; that LLx is still 0 shows that it is not
    // stored before the other parameters have been read.
    EXPECT_EQ(changed.VellumarkOptions.LLx, 0) << "unchanged on error";
  }
  // NaN and the infinities are numbers to the reader; placing them is the engine's to refuse.
  pdf::processor::PrepareParams odd = params;
  // Here the odd numbers are kept and handed on, while a signature position holding one is
  // dropped.
  ASSERT_TRUE(server::setVellumarkOptions(*MakeRequest("GET", "/x?qr-llx=NaN&qr-lly=inf&qr-height=3&qr-page=1"), odd));
  EXPECT_TRUE(std::isnan(odd.VellumarkOptions.LLx));
  EXPECT_TRUE(std::isinf(odd.VellumarkOptions.LLy));
}

}  // namespace
}  // namespace norvanta::server_test
