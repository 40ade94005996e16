// The document routes through the real route table and a real listener, against the fake
// service: register, sign, retract, prepare, seal, verify, revoke, download, delete-access and
// generate-keys. Signed and sealed outputs are judged by pdfsig and xmlsec1.
#include <gtest/gtest.h>

#include <ostream>

#include <nlohmann/json.hpp>

#include "fake/fake_archive.hpp"
#include "fake/fake_service.hpp"
#include "server/docs.hpp"
#include "server/routes.hpp"
#include "server/server_test_support.hpp"
#include "server/service_factory.hpp"
#include "support/fake_user.hpp"
#include "support/far_deadline.hpp"
#include "support/one_page_pdf.hpp"
#include "support/test_signer.hpp"
#include "support/xml_seal_signer.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;
using Json = nlohmann::json;
using test_support::RunTool;
using test_support::ScratchDir;

// A one-page PDF that this system processed, archived under `link`.
std::string ProcessedPdf(const std::string& link) {
  // The JSON goes unescaped into a PDF literal string, which ends at its closing parenthesis. A
  // link with a backslash or an unbalanced parenthesis would damage the dictionary, so `link` must
  // hold neither.
  const std::string options = Json{{"digitalArchive", {{"uri", link}}}, {"signaturePlacement", "manual"}}.dump();
  // The salt is 64 characters long. The public key is "04" plus 128 hex digits, 130 digits or 65
  // bytes in all, the length of an uncompressed point on a 256-bit curve.
  return test_support::OnePagePdf("<< /Title (Contract) /NorvantaSalt (" + std::string(64, 's') +
                                  ") /NorvantaFileUID (sh0rtid) /NorvantaEncryptionPublicKey (04" +
                                  std::string(128, 'c') + ") /NorvantaDocumentOptions (" + options + ") >>");
}

// googletest builds a new fixture for each TEST_F, so the answers one test replaces and the
// requests it leaves in the journal don't reach the next. The constructor sets a baseline in which
// the account can be read. Tests add registration, signing or archive answers on top, and a later
// On for the same method and path takes the earlier one's place.
class DocumentRoutes : public ::testing::Test {
 protected:
  // Store is the one base without an address in the settings below. The switches test hands its
  // address over through the template link in the user's JSON.
  DocumentRoutes() : fake({Base::Api, Base::ShortLinks, Base::Store, Base::Identity, Base::OneShot}) {
    // An empty "client_versions" sets no minimum version. The test of a refused version replaces
    // this answer with a minimum to make the same routes fail.
    fake.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"client_versions":{}})"));
    fake.On(Base::Api, "GET", "/setting", Answer::Json(200, "[]"));
    fake.On(Base::Api, "GET", "/signature", Answer::Json(200, R"({"signatures":[]})"));
    ServeUser(false);
    operations::RunSettings settings;
    settings.Timeout = test_support::kFarDeadline;
    settings.ActiveConfig.ApiURL = fake.Url(Base::Api);
    settings.ActiveConfig.KeycloakURL = fake.Url(Base::Identity);
    settings.ActiveConfig.OneshotApiURL = fake.Url(Base::OneShot);
    settings.ActiveConfig.ShortenerURL = fake.Url(Base::ShortLinks);
    // These credentials stand in when a caller sends no Authorization header. Tests tell the two
    // apart by "Bearer server-key" and "Bearer caller".
    settings.AuthHeader = "Bearer server-key";
    auto factory = server::ServiceFactory::New(settings);
    // The ASSERT macros return from the function they stand in and don't compile in a constructor,
    // so these checks use EXPECT.
    EXPECT_TRUE(factory);
    server::Router router;
    EXPECT_TRUE(server::RegisterRoutes(router, false, server::NewHandlerSet(*factory)));
    router.SetFallback(server::ServeDocs);
    // The router is moved into the server here, so the routes and the fallback have to be in place
    // before this line.
    server = std::make_unique<TestServer>(std::move(router));
  }

  // Tests call this again to switch the account: true for those that make or check PDF signatures,
  // false to bring back the plain account after a refused look-up.
  void ServeUser(bool pades_sign) {
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, test_support::FakeUserJson(fake, pades_sign)));
    fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  }

  // The first status query already answers "success", so a registration ends without further
  // polling. Tests that leave this out give the registration no success to report.
  void ServeRegistration() {
    fake.On(Base::Api, "POST", "/file/register", Answer::Json(200, R"({"request_id":"req-7"})"));
    fake.On(Base::Api, "GET", "/file/register/status", Answer::Json(200, R"({"status":"success"})"));
  }

  // POST /file/sign answers each hash with a signature of a test signer, which the handler owns:
  // the fake keeps its handlers past the test's end.
  void ServeSigning() {
    auto signer = std::make_shared<test_support::TestSigner>();
    fake.On(Base::Api, "POST", "/file/sign", [signer](const fake::Request& r) {
      Json signatures = Json::array();
      for (const auto& item : Json::parse(r.body)) {
        // The first hash of an item is what gets signed, and it is sent back as "file_hash" beside
        // its signature. One request may carry several items, and each gets its own entry in the
        // order received.
        const std::string sha512 = item["hashes"][0]["value"];
        signatures.push_back({{"file_hash", sha512}, {"signature_value", signer->SignSha512(sha512)}});
      }
      return Answer::Json(200, Json{{"request_id", "s1"}, {"status", "success"}, {"signatures", signatures}}.dump());
    });
  }

  // The body travels through curl's standard input ("@-"), and --data-binary sends it byte for
  // byte, where plain --data would strip line breaks and damage a PDF. The extra arguments come
  // after the defaults and before the address.
  CurlRun Post(const std::string& target, const std::string& body, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-X", "POST", "--data-binary", "@-", "-H", "Content-Type: application/pdf"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(server->Url(target));
    return Curl(args, body);
  }

  // The last segment must stay equal to the NorvantaFileUID that ProcessedPdf writes. The
  // delete-access test looks for this id in the request made for an uploaded document.
  std::string Link() const { return fake.Url(Base::ShortLinks) + "/sh0rtid"; }

  fake::FakeService fake;
  // Declared after `fake` so that it is destroyed first: the server goes away while the service it
  // calls still exists.
  std::unique_ptr<TestServer> server;
};

TEST_F(DocumentRoutes, RegisterSignAndRetractPassTheirScopeAndAnswerTheDocument) {
  ServeRegistration();
  const std::string pdf = ProcessedPdf(Link());
  struct Case {
    std::string target;
    std::string scope;  // as the service receives it
    bool body;          // the document comes back
  };
  // Without a scope /register uses "register", while /retract and scope=retract come to the same
  // request. With no-prepare=true the document has to return unchanged, which the byte-for-byte
  // comparison below checks.
  const std::vector<Case> cases = {
      {"/register?no-prepare=true", "register", true},
      {"/register?no-prepare=true&scope=certify&note=a+note&retrospective=true", "certify", true},
      {"/register?scope=retract", "retract", false},
      {"/retract", "retract", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // The journal gathers requests across the whole test. Without clearing it, the second case
    // would find two registrations and fail the check for exactly one.
    fake.ClearJournal();
    CurlRun run = Post(c.target, pdf);
    ASSERT_EQ(run.exit, 0) << run.errors;
    EXPECT_EQ(run.status, 200) << run.body;
    if (c.body) {
      EXPECT_EQ(run.Header("Content-Type"), "application/pdf");
      EXPECT_EQ(run.body, pdf);
    } else {
      EXPECT_TRUE(run.body.empty()) << run.body;
    }
    auto posts = fake.Requests(Base::Api, "POST", "/file/register");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].Query().find("scope=" + c.scope), std::string::npos) << posts[0].Query();
    // The caller without Authorization acts with the server's own credentials.
    EXPECT_EQ(posts[0].Header("Authorization"), "Bearer server-key");
  }
}

// "no-prepare" is true only for the exact text "true": "True" counts as not given, and the
// unprepared document is prepared; "true" refuses it as unprocessed.
TEST_F(DocumentRoutes, NoPrepareIsTrueOnlyForTheExactTextTrue) {
  ServeRegistration();
  // This PDF carries none of the document information a processed one has, so the outcome shows
  // which way the switch was read: preparation changes the bytes, and a refusal names the
  // unprocessed file.
  const std::string plain = SmallPdf();
  struct Case {
    std::string query;
    int status;
  };
  for (const Case& c : {Case{"?no-prepare=True", 200}, Case{"?no-prepare=1", 200}, Case{"?no-prepare=true", 400}}) {
    SCOPED_TRACE(c.query);
    CurlRun run = Post("/register" + c.query, plain);
    EXPECT_EQ(run.status, c.status) << run.body.substr(0, 300);
    if (c.status == 200) {
      EXPECT_NE(run.body, plain) << "the document was not prepared";
      EXPECT_NE(run.body.find("%PDF-"), std::string::npos);
    } else {
      EXPECT_NE(run.body.find("unprocessed_file"), std::string::npos) << run.body;
    }
  }
}

// What the preparation of a document did, read from the answer and the service's journal.
struct Prepared {
  bool archived = false;  // a copy went to the archive (the Vellumark QR code)
  int pdfa_part = 0;      // the PDF/A part claimed by the document's metadata, 0 for none
  bool ghostscript = false;
  std::string placement{};  // the signature placement the document records
  int pages = 0;
  bool form = false;  // the form's file record was created

  // Equality covers each field, so a field left out of an expected value is still checked against
  // its default. For example {.pages = 1} also demands no archive copy, PDF/A part 0, no
  // Ghostscript, an empty placement and no form record.
  bool operator==(const Prepared&) const = default;
  // With this operator googletest prints the named values of a failed comparison instead of the
  // raw bytes of the struct.
  friend std::ostream& operator<<(std::ostream& out, const Prepared& p) {
    return out << "{archived " << p.archived << ", pdf/a " << p.pdfa_part << ", gs " << p.ghostscript << ", "
               << p.placement << ", pages " << p.pages << ", form " << p.form << "}";
  }
};

// Each switch of the preparing routes counts only for its exact lower-case text: "true" turns
// "vellumark", "pdf-a", "no-gs" and "form" on, "false" turns "additional-page" off, and any
// other spelling counts as not given. A named placeholder takes the signature page's place.
TEST_F(DocumentRoutes, PreparingSwitchesCountOnlyForTheirExactText) {
  ServeRegistration();
  fake::FakeArchive archive(fake);
  ScratchDir dir;
  // A PAdES account whose archive has a template of two pages: "scope=sign" prepares on the
  // PAdES road (the signature page is laid out now, the archive copy stored), "register" on the
  // template's.
  auto user = Json::parse(test_support::FakeUserJson(fake, true));
  // The template's address points at the fake store, so fetching it appears in the journal as a
  // GET on Base::Store.
  user["features"]["digital_archive"]["template_urls"] = {{"default", fake.Url(Base::Store) + "/template.pdf"}};
  fake.On(Base::Api, "GET", "/user", Answer::Json(200, user.dump()));
  const std::string one_page = dir.Put("one.pdf", SmallPdf()).string();
  const std::string two_pages = (dir / "two.pdf").string();
  // Naming the same one-page file twice makes a two-page PDF from an empty start, so no second
  // fixture file is needed.
  ASSERT_EQ(RunTool({"qpdf", "--empty", "--pages", one_page, one_page, "--", two_pages}).status, 0);
  fake.On(Base::Store, "GET", "/template.pdf",
          Answer{200, {{"Content-Type", "application/pdf"}}, dir.Get("two.pdf"), {}});
  fake.On(Base::Api, "POST", "/file", Answer::Status(200));
  // Two sources are combined: the archive copy and the form record come from the journal, the rest
  // from the returned PDF. The journal must therefore hold the requests of the current case alone
  // when this runs.
  auto observe = [&](const std::string& body) {
    Prepared p;
    // Reads don't count as archiving, because the template is fetched from the same store with
    // GET. Another method means that something was written there.
    for (const auto& r : fake.Requests(Base::Store)) p.archived = p.archived || r.method != "GET";
    const std::string path = dir.Put("answer.pdf", body).string();
    auto meta = RunTool({"pdfinfo", "-meta", path});
    for (int part : {1, 2, 3}) {
      const std::string n = std::to_string(part);
      // XMP metadata may state the part as an attribute or as an element, and different writers
      // choose differently, so both spellings are searched.
      if (meta.output.find("pdfaid:part='" + n + "'") != std::string::npos ||
          meta.output.find("<pdfaid:part>" + n + "</pdfaid:part>") != std::string::npos) {
        p.pdfa_part = part;
      }
    }
    auto info = RunTool({"pdfinfo", "-custom", path});
    // Ghostscript leaves its name in the metadata of the files it writes, and pdfinfo prints that,
    // so the text shows which tool made the conversion.
    p.ghostscript = info.output.find("Ghostscript") != std::string::npos;
    for (const char* placement : {"additional_page", "placeholder", "manual"}) {
      // The search text has no blank after the colon, so it matches compact JSON, the form in
      // which the options are expected in the document information.
      if (info.output.find(std::string("\"signaturePlacement\":\"") + placement + "\"") != std::string::npos) {
        p.placement = placement;
      }
    }
    auto pages = RunTool({"qpdf", "--show-npages", path});
    // qpdf prints the number followed by a line break, which std::stoi ignores. A file qpdf can't
    // count gives -1, which equals no expected page count.
    p.pages = pages.status == 0 ? std::stoi(pages.output) : -1;
    p.form = !fake.Requests(Base::Api, "POST", "/file").empty();
    return p;
  };
  const std::string page = "additional_page";
  struct Case {
    std::string target;
    Prepared want;
    // Cases that give no body of their own use the plain PDF. The placeholder case overrides it
    // with one that contains "sig1".
    std::string body = SmallPdf();
  };
  // Cases come in contrasts: a wrongly spelled switch must give the same result as leaving it out.
  // So "vellumark=1" matches plain "/prepare?scope=sign" with 2 pages and no archive copy, and
  // "additional-page=0" keeps the extra page that "false" drops. PDF/A conversion gives part 2
  // through Ghostscript and part 3 with "no-gs=true", while "no-gs=True" stays at part 2.
  const std::vector<Case> cases = {
      {"/register", {.pages = 1}},
      {"/register?vellumark=True", {.pages = 1}},
      {"/register?pdf-a=true", {.pdfa_part = 2, .ghostscript = true, .pages = 1}},
      {"/register?pdf-a=TRUE", {.pages = 1}},
      {"/register?pdf-a=true&no-gs=true", {.pdfa_part = 3, .pages = 1}},
      {"/register?pdf-a=true&no-gs=True", {.pdfa_part = 2, .ghostscript = true, .pages = 1}},
      {"/register?placeholder-id=sig1", {.pages = 1}, SmallPdf("sig1")},
      {"/prepare?scope=sign", {.placement = page, .pages = 2}},
      {"/prepare?scope=sign&vellumark=true", {.archived = true, .placement = page, .pages = 2}},
      {"/prepare?scope=sign&vellumark=1", {.placement = page, .pages = 2}},
      {"/prepare?scope=sign&pdf-a=true&no-gs=true", {.pdfa_part = 3, .placement = page, .pages = 2}},
      {"/prepare?scope=sign&pdf-a=True", {.placement = page, .pages = 2}},
      {"/prepare?scope=sign&additional-page=false", {.placement = "manual", .pages = 1}},
      {"/prepare?scope=sign&additional-page=0", {.placement = page, .pages = 2}},
      {"/prepare?scope=sign&form=true", {.placement = page, .pages = 2, .form = true}},
      {"/prepare?scope=sign&form=True", {.placement = page, .pages = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    fake.ClearJournal();
    CurlRun run = Post(c.target, c.body);
    EXPECT_EQ(run.status, 200) << run.body.substr(0, 300);
    // An error body is no PDF, so running the tools on it would only add a second, misleading
    // failure. The remaining cases still run.
    if (run.status != 200) continue;
    EXPECT_EQ(observe(run.body), c.want);
  }

  // A placeholder the document lacks is refused before the service hears of it.
  fake.ClearJournal();
  CurlRun missing = Post("/register?placeholder-id=nope", SmallPdf("sig1"));
  EXPECT_EQ(missing.status, 400) << missing.body;
  // The query covers POSTs to every path of the API, so neither a registration nor a form record
  // may have been sent.
  EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
}

// A given document key must be one (64 hexadecimal characters): any other form is the caller's
// fault, answered 400 with the reason the cipher gives, before the route asks the service
// anything, registers anything or stores anything.
TEST_F(DocumentRoutes, AKeyOfAnotherFormIsRefusedBeforeAnyWork) {
  const std::string pdf = ProcessedPdf(Link());
  const std::vector<std::string> targets = {"/prepare?scope=register", "/register?scope=register",
                                            "/sign?no-prepare=true&page=1&position-x=40&position-y=40&height=60",
                                            "/seal", "/request/create?email=signer%40example.com"};
  struct Key {
    std::string given, reason;
  };
  // Each key fails for a different reason: "abc" has an odd number of digits, "abcd" decodes to 2
  // bytes, 66 digits decode to 33 bytes, and 64 times 'z' has the right length but no hex digit.
  // The last one shows that checking the length alone isn't enough.
  const std::vector<Key> keys = {{"abc", "hex: odd length hex string"},
                                 {"abcd", "key must be 32 bytes"},
                                 {std::string(66, 'a'), "key must be 32 bytes"},
                                 {std::string(64, 'z'), "hex: invalid byte: U+007A 'z'"}};
  for (const std::string& target : targets) {
    for (const Key& key : keys) {
      SCOPED_TRACE(target + " with " + key.given);
      fake.ClearJournal();
      // The key is joined with "?" or "&" depending on whether the target already has a query:
      // "/seal" becomes "/seal?encryption-key=abc", while "/prepare?scope=register" gets
      // "&encryption-key=abc".
      CurlRun run =
          Post(target + (target.find('?') == std::string::npos ? "?" : "&") + "encryption-key=" + key.given, pdf);
      EXPECT_EQ(run.status, 400);
      EXPECT_EQ(run.body, key.reason);
      // The whole journal has to be empty, so not even the configuration may be fetched. The text
      // after the check is evaluated only when it fails, so front() is never called on an empty
      // journal.
      EXPECT_TRUE(fake.Journal().empty()) << fake.Journal().front().target;
    }
  }
}

// A password algorithm without a document key gets a plain key made for the document and no
// algorithm, as on the command line: the documented option works instead of failing.
TEST_F(DocumentRoutes, APasswordAlgorithmWithoutAKeyGetsAPlainNewKey) {
  ServeUser(true);
  ServeRegistration();
  // The QR code's copy is stored in the archive.
  fake::FakeArchive archive(fake);
  ServeSigning();
  // The QR code's position is spelled out because /seal demands a manual placement, and /sign does
  // too once additional-page is false.
  const std::string qr = "vellumark=true&qr-llx=10&qr-lly=10&qr-height=50&qr-page=1&password-encryption=xor-b58";
  for (const std::string& target :
       {"/seal?" + qr, "/sign?additional-page=false&page=1&position-x=40&position-y=300&height=60&" + qr}) {
    SCOPED_TRACE(target);
    CurlRun run = Post(target, SmallPdf());
    ASSERT_EQ(run.status, 200) << run.body;
    test_support::ExpectValidSignature(run.body);
  }
  CurlRun prepared = Post("/prepare?scope=register&password-encryption=xor-b58", SmallPdf());
  ASSERT_EQ(prepared.status, 200) << prepared.body;
  // The link carries the plain 32-byte key, without the algorithm's mark.
  const std::string location = prepared.Header("Location");
  // The key travels behind the '#'. If there were none, npos + 1 would wrap to 0 and the whole
  // address would be taken as the fragment.
  const std::string fragment = location.substr(location.find('#') + 1);
  // 32 bytes fill 11 groups of 3, the last one padded, and each group becomes 4 characters: 11 * 4
  // = 44. An algorithm's mark in front would make it longer.
  EXPECT_EQ(fragment.size(), 44u) << location;  // 32 bytes in Base64
  EXPECT_EQ(fragment.find("xor-b58"), std::string::npos) << location;
}

TEST_F(DocumentRoutes, RetractNeverPreparesTheDocument) {
  // Registration is set up to succeed, so the 400 below can't come from the service: the route
  // itself has to stop the unprocessed document.
  ServeRegistration();
  CurlRun run = Post("/retract", SmallPdf());
  EXPECT_EQ(run.status, 400);
  EXPECT_EQ(run.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_NE(run.body.find("Please provide processed file"), std::string::npos) << run.body;
  EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/file/register").empty());
}

TEST_F(DocumentRoutes, RefusedRegistrationsAnswerAsTheRouteSays) {
  const std::string pdf = ProcessedPdf(Link());
  struct Case {
    const char* name;
    std::string target;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string content_type;  // "" : none
    std::string answer;        // a part of the answer; "" : the empty body
    bool reaches_service;      // the configuration is fetched
  };
  // The first three requests fail on their own parameters or header before the configuration is
  // fetched, the QR placement ones after it. In the last case qr-llx=1 is accepted, so the message
  // has to name qr-lly.
  const std::vector<Case> cases = {
      {"page not an integer", "/sign?page=two", {}, pdf, 400, "", "", false},
      {"missing placeholder",
       "/sign?placeholder-id=Sig9",
       {},
       SmallPdf("Sig1"),
       400,
       "text/plain; charset=UTF-8",
       "Sig9",
       false},
      {"several languages",
       "/register",
       {"-H", "Accept-Language: de-CH, en;q=0.5"},
       pdf,
       400,
       "text/plain; charset=UTF-8",
       "unable to parse language",
       false},
      {"manual QR placement missing",
       "/register?vellumark=true&additional-page=false",
       {},
       pdf,
       400,
       "application/json",
       "\"missing or incorrect required parameter for manual Vellumark placement: qr-llx\"\n",
       true},
      {"manual QR placement malformed",
       "/register?vellumark=true&additional-page=false&qr-llx=1&qr-lly=x",
       {},
       pdf,
       400,
       "application/json",
       "placement: qr-lly\"",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    std::vector<std::string> extra = c.headers;
    CurlRun run = Post(c.target, c.body, extra);
    ASSERT_EQ(run.exit, 0) << run.errors;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.Header("Content-Type"), c.content_type);
    // An empty expected answer needs a branch of its own: searching for "" succeeds in every text
    // and would let a body through unnoticed.
    if (c.answer.empty()) {
      EXPECT_TRUE(run.body.empty()) << run.body;
    } else {
      EXPECT_NE(run.body.find(c.answer), std::string::npos) << run.body;
    }
    // A fetched configuration marks how far the request got, so moving a check to the other side
    // of that fetch changes this result even when the answer stays the same.
    EXPECT_EQ(!fake.Requests(Base::Api, "GET", "/config").empty(), c.reaches_service);
    EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/file/register").empty());
  }
}

TEST_F(DocumentRoutes, TheServicesRefusalKeepsOnly401) {
  const std::string pdf = ProcessedPdf(Link());
  // The account look-up refused with 401: a JSON string with 401.
  fake.On(Base::Api, "GET", "/user", Answer::Json(401, R"({"message":"no"})"));
  CurlRun unauthorized = Post("/register?no-prepare=true", pdf, {"-H", "Authorization: Bearer caller"});
  EXPECT_EQ(unauthorized.status, 401) << unauthorized.body;
  EXPECT_EQ(unauthorized.Header("Content-Type"), "application/json");
  EXPECT_TRUE(unauthorized.body.starts_with("\"")) << unauthorized.body;
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/user").back().Header("Authorization"), "Bearer caller");
  // The registration refused with 401: a JSON string with 401, though the operation wraps it.
  ServeUser(false);
  fake.On(Base::Api, "POST", "/file/register", Answer::Json(401, R"({"message":"no"})"));
  CurlRun refused = Post("/register?no-prepare=true", pdf, {"-H", "Authorization: Bearer caller"});
  EXPECT_EQ(refused.status, 401) << refused.body;
  EXPECT_EQ(refused.Header("Content-Type"), "application/json");
  // The registration refused with 403: plain text with 400.
  fake.On(Base::Api, "POST", "/file/register", Answer::Json(403, R"({"message":"no"})"));
  CurlRun forbidden = Post("/register?no-prepare=true", pdf, {"-H", "Authorization: Bearer caller"});
  EXPECT_EQ(forbidden.status, 400) << forbidden.body;
  EXPECT_EQ(forbidden.Header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_EQ(fake.Requests(Base::Api, "POST", "/file/register").back().Header("Authorization"), "Bearer caller");

  // A version the service refuses fails before any registration.
  fake.On(Base::Api, "GET", "/config",
          Answer::Json(200, R"({"client_versions":{"minimum":{"norvanta-cli":">=99.0.0"}}})"));
  // The refused registrations above left POST requests in the journal. They have to go before the
  // check at the end, which demands that no POST was sent at all.
  fake.ClearJournal();
  for (const char* target : {"/register", "/prepare", "/seal", "/verify", "/revoke", "/delete-access"}) {
    SCOPED_TRACE(target);
    CurlRun run = Post(target, pdf);
    EXPECT_EQ(run.status, 400);
    EXPECT_EQ(run.body, "CLI version not supported");
  }
  // These two routes are called with GET and so stand outside the loop, but they have to give the
  // same refusal.
  EXPECT_EQ(Curl({server->Url("/generate-keys")}).body, "CLI version not supported");
  EXPECT_EQ(Curl({server->Url("/download?file=x")}).body, "CLI version not supported");
  EXPECT_TRUE(fake.Requests(Base::Api, "POST").empty());
}

TEST_F(DocumentRoutes, SignedAndSealedPdfsAreValidSignatures) {
  ServeUser(true);
  // Every short link is answered as not found, so the link inside the processed PDF leads to no
  // archived copy.
  fake.On(Base::ShortLinks, "GET", "*", Answer::Json(404, R"({"message":"not found"})"));
  ServeSigning();
  struct Case {
    std::string target;
    std::string input;
    std::string legal_weight;  // as the service receives it
  };
  const std::string processed = ProcessedPdf(Link());
  // The placement parameters differ by route: /sign takes position-x and position-y, while
  // /register with scope=sign takes px and py. Signing through either carries the weight "ses",
  // sealing carries "seal".
  for (const Case& c : {Case{"/sign?no-prepare=true&page=1&position-x=40&position-y=40&height=60", processed, "ses"},
                        Case{"/register?scope=sign&no-prepare=true&page=1&px=40&py=40&height=60", processed, "ses"},
                        Case{"/seal", processed, "seal"}}) {
    SCOPED_TRACE(c.target);
    fake.ClearJournal();
    CurlRun run = Post(c.target, c.input);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.Header("Content-Type"), "application/pdf");
    test_support::ExpectValidSignature(run.body);
    auto signs = fake.Requests(Base::Api, "POST", "/file/sign");
    ASSERT_EQ(signs.size(), 1u);
    // The comparison covers the whole query, so a further parameter would fail it too.
    EXPECT_EQ(signs[0].Query(), "legal_weight=" + c.legal_weight);
  }
}

TEST_F(DocumentRoutes, SealPdfWithVellumarkNeedsTheManualPlacementAndAFailedSealIs500) {
  const std::string pdf = ProcessedPdf(Link());
  // Unlike /register, where the manual placement is demanded once additional-page is false, /seal
  // demands it as soon as "vellumark" is on.
  CurlRun qr = Post("/seal?vellumark=true", pdf);
  EXPECT_EQ(qr.status, 400);
  EXPECT_EQ(qr.body, "\"missing or incorrect required parameter for manual Vellumark placement: qr-llx\"\n");
  // No status mapping on this route: a failed seal is a 500 in plain text, whatever the service said.
  ServeUser(true);
  fake.On(Base::ShortLinks, "GET", "*", Answer::Json(404, R"({"message":"not found"})"));
  fake.On(Base::Api, "POST", "/file/sign", Answer::Json(401, R"({"message":"no"})"));
  // The 401 of the service becomes a 500 here, whereas a refused registration keeps its 401.
  CurlRun refused = Post("/seal", pdf);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.Header("Content-Type"), "text/plain; charset=UTF-8");
}

TEST_F(DocumentRoutes, SealedXmlVerifiesWithXmlsec) {
  test_support::XmlSealSigner signer;
  // The handler refers to the local signer, so requests to /file/sign must be made while this
  // test's body is still running.
  fake.On(Base::Api, "POST", "/file/sign", [&signer](const fake::Request& request) {
    Json answer = {{"request_id", "req-1"}, {"status", "success"}, {"signatures", Json::array()}};
    for (const Json& file : Json::parse(request.body)) {
      // For XML the request carries "file_id" and "hash", not the "hashes" list that ServeSigning
      // reads, and "signature_value" is a whole signature element. That is why this test registers
      // its own answer.
      const std::string hash = file.at("hash");
      answer["signatures"].push_back(
          {{"file_id", file.at("file_id")}, {"file_hash", hash}, {"signature_value", signer.SignatureElement(hash)}});
    }
    return Answer::Json(200, answer.dump());
  });
  // The document starts with the three bytes of a UTF-8 byte order mark and ends with a line
  // break, so the seal must stay valid with characters outside the root element. The hex escape
  // ends at '<', which is no hex digit.
  const std::string xml = "\xEF\xBB\xBF<Invoice xmlns=\"urn:example:invoice\"><Amount>120.50</Amount></Invoice>\n";
  CurlRun run = Post("/seal", xml, {"-H", "Content-Type: application/xml"});
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.Header("Content-Type"), "application/xml");
  EXPECT_EQ(signer.Verify(run.body).status, 0) << run.body;
  auto signs = fake.Requests(Base::Api, "POST", "/file/sign");
  ASSERT_EQ(signs.size(), 1u);
  // No filename was given in the query, so the service is told the default name.
  EXPECT_EQ(Json::parse(signs[0].body)[0]["name"], "sealed.xml");

  // A document that already carries a signature is refused with a 500 in plain text.
  CurlRun again = Post("/seal?filename=x.xml", run.body, {"-H", "Content-Type: application/xml"});
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.Header("Content-Type"), "text/plain; charset=UTF-8");

  // So is an element of more attributes than the parser reads in linear time, before anything
  // is signed.
  std::string wide = "<Invoice";
  // The names a0 to a4999 are all different, because repeated attribute names would make the XML
  // malformed and fail it for another reason. 5000 lies above the limit of 4096.
  for (int i = 0; i < 5000; ++i) wide += " a" + std::to_string(i) + "=\"v\"";
  CurlRun refused = Post("/seal", wide + "/>", {"-H", "Content-Type: application/xml"});
  EXPECT_EQ(refused.status, 500);
  EXPECT_NE(refused.body.find("the element Invoice has more than 4096 attributes"), std::string::npos) << refused.body;
  // The journal wasn't cleared since the first seal, so the count of 1 is that seal, and neither
  // refused document led to a signing request.
  EXPECT_EQ(fake.Requests(Base::Api, "POST", "/file/sign").size(), 1u);
}

TEST_F(DocumentRoutes, PrepareAnswersThePreparedPdfWithItsArchiveIdAndLink) {
  CurlRun run = Post("/prepare?scope=register", SmallPdf());
  ASSERT_EQ(run.status, 200) << run.body;
  EXPECT_EQ(run.Header("Content-Type"), "application/pdf");
  const std::string id = run.Header("File-ID");
  const std::string location = run.Header("Location");
  EXPECT_FALSE(id.empty());
  // Cutting Link() after its last '/' leaves the base address. The expected start is that base,
  // the id from File-ID and '#', which ties the two headers together.
  EXPECT_TRUE(location.starts_with(Link().substr(0, Link().rfind('/') + 1) + id + "#")) << location;
  ScratchDir dir;
  auto check = RunTool({"qpdf", "--check", dir.Put("prepared.pdf", run.body).string()});
  // qpdf returns 0 only when it finds neither errors nor warnings, so a file it had to repair
  // fails as well.
  EXPECT_EQ(check.status, 0) << check.output;
  auto info = RunTool({"pdfinfo", "-custom", dir.Put("prepared.pdf", run.body).string()});
  EXPECT_NE(info.output.find("NorvantaFileUID"), std::string::npos) << info.output;
}

TEST_F(DocumentRoutes, PrepareRefusesBadAnchorsBeforeReadingTheBody) {
  struct Case {
    std::string target;
    int status;
    std::string answer;
  };
  // The first anchor decodes to {"id":"s1"} and lacks its "anchor" text. In the second request the
  // first anchor is complete and "nope" is no JSON, so the message must name number 2: anchors are
  // counted from 1.
  const std::vector<Case> cases = {
      {"/prepare?signature-anchors=%7B%22id%22%3A%22s1%22%7D", 400, "invalid signature anchor 1"},
      {"/prepare?signature-anchors=%7B%22id%22%3A%22s1%22%2C%22anchor%22%3A%22Sign%22%7D&signature-anchors=nope", 400,
       "2"},
      {"/prepare?vellumark=true&placeholder=true", 400, "qr-llx"},
      {"/prepare", 400, ""},
  };
  // Bodies pair with the cases by index, so both lists must keep the same length and order. The
  // anchor cases send "x", which is no PDF, and still get the complaint about the anchor, which
  // shows that the parameters are checked first.
  const std::vector<std::string> bodies = {"x", "x", SmallPdf(), "not a pdf"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].target);
    CurlRun run = Post(cases[i].target, bodies[i]);
    EXPECT_EQ(run.status, cases[i].status) << run.body;
    // The last case expects "", which is found in every text, so for it the status alone decides.
    EXPECT_NE(run.body.find(cases[i].answer), std::string::npos) << run.body;
  }
}

TEST_F(DocumentRoutes, VerifyAnUnknownDocumentIsNotFound) {
  CurlRun run = Post("/verify", ProcessedPdf(Link()));
  EXPECT_EQ(run.status, 404);
  EXPECT_EQ(run.body, "\"no registration found with given hash\"\n");
  // Verification look-ups carry the server's own credentials.
  auto lookups = fake.Requests(Base::Api, "GET", "/file/*/verify");
  // The check must stop the test when nothing was recorded, since lookups[0] on an empty vector is
  // undefined behaviour.
  ASSERT_FALSE(lookups.empty());
  EXPECT_EQ(lookups[0].Header("Authorization"), "Bearer server-key");
}

// A body that is no readable PDF (text, nothing, a cut-off file, a password-protected file) is
// a failed operation, answered the same for every such body as each route answers its
// operation's failure: /verify 500 with a JSON string, /seal 500 plain text (a body that is not
// XML takes the PAdES road), /register, /sign and /prepare 400 plain text, /revoke 400 with a
// JSON string.
TEST_F(DocumentRoutes, ABodyThatIsNoReadablePdfIsTheOperationsFailure) {
  ServeUser(true);
  test_support::ScratchDir dir;
  const std::string pdf = SmallPdf();
  dir.Put("plain.pdf", pdf);
  // qpdf takes the user password first, then the owner password. The user password must not be
  // empty, or the file would open without one and count as readable.
  auto encrypted = test_support::RunTool({"qpdf", "--encrypt", "secret", "owner", "256", "--",
                                          (dir / "plain.pdf").string(), (dir / "locked.pdf").string()});
  ASSERT_EQ(encrypted.status, 0) << encrypted.errors;
  // The cut-off body keeps the first 40 bytes and loses the end of the file, where a PDF has its
  // cross-reference data and trailer.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"text", "hello, this is no document"},
      {"empty", ""},
      {"cut off", pdf.substr(0, 40)},
      {"password-protected", dir.Get("locked.pdf")},
  };
  struct Route {
    const char* target;
    int status;
    bool json_string;
  };
  for (const Route& route : {Route{"/verify", 500, true}, Route{"/seal", 500, false}, Route{"/register", 400, false},
                             Route{"/sign", 400, false}, Route{"/prepare", 400, false}, Route{"/revoke", 400, true}}) {
    for (const auto& [name, body] : bodies) {
      SCOPED_TRACE(std::string(route.target) + " with a " + name + " body");
      CurlRun run = Post(route.target, body);
      EXPECT_EQ(run.status, route.status) << run.body;
      // The comparison works both ways: a JSON string must start with a quotation mark, and a
      // plain text answer must not.
      EXPECT_EQ(run.body.starts_with("\""), route.json_string) << run.body;
      EXPECT_FALSE(run.body.empty());
    }
  }
}

TEST_F(DocumentRoutes, RevokeRevokesTheUploadedDocumentsOwnHash) {
  fake.On(Base::Api, "PUT", "/file/revoke", Answer::Status(200));
  // The hash in the query is a decoy. The route must revoke the hash it computes from the uploaded
  // document, so this value may not turn up in the request to the service.
  CurlRun run = Post("/revoke?hash=0xdeadbeef", ProcessedPdf(Link()));
  EXPECT_EQ(run.status, 200) << run.body;
  EXPECT_TRUE(run.body.empty());
  auto puts = fake.Requests(Base::Api, "PUT", "/file/revoke");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body.find("0xdeadbeef"), std::string::npos) << puts[0].body;

  for (int service_status : {401, 500}) {
    fake.On(Base::Api, "PUT", "/file/revoke", Answer::Json(service_status, R"({"message":"no"})"));
    CurlRun refused = Post("/revoke", ProcessedPdf(Link()));
    // Of the service's refusals 401 is passed on and 500 becomes 400. Both come back as a JSON
    // string.
    EXPECT_EQ(refused.status, service_status == 401 ? 401 : 400);
    EXPECT_EQ(refused.Header("Content-Type"), "application/json");
    EXPECT_TRUE(refused.body.starts_with("\"")) << refused.body;
  }
}

TEST_F(DocumentRoutes, DeleteAccessTakesALinkOrTheDocument) {
  // The wildcards let each DELETE and POST to the API succeed, so a failing case below is refused
  // by the route itself.
  fake.On(Base::Api, "DELETE", "*", Answer::Status(200));
  fake.On(Base::Api, "POST", "*", Answer::Status(200));
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    int status;
    std::string answer;
  };
  // The content type decides how the body is read: as JSON with a link, or as the document itself.
  // Blanks around the link are dropped, so a link of blanks alone counts as empty. From the first
  // link, "abc123" is the id, and what follows '#' is the key.
  const std::vector<Case> cases = {
      {"link with blanks", "application/json; charset=utf-8", R"({"url":"  https://da.example/abc123#key  "})", 200,
       ""},
      {"empty link", "application/json", R"({"url":"   "})", 400, "unable to process file"},
      {"no JSON body", "application/json", "", 400, "unable to process file"},
      {"not JSON", "application/json", "{", 400, ""},
      {"the document", "application/pdf", ProcessedPdf(Link()), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    // Post would add its own application/pdf header, so this test calls Curl directly to send
    // exactly one Content-Type.
    CurlRun run = Curl(
        {"-X", "POST", "-H", "Content-Type: " + c.content_type, "--data-binary", "@-", server->Url("/delete-access")},
        c.body);
    EXPECT_EQ(run.status, c.status) << run.body;
    if (c.status == 200) {
      EXPECT_TRUE(run.body.empty());
      auto calls = fake.Requests(Base::Api);
      ASSERT_FALSE(calls.empty());
      // The last request to the API is the one judged: its target must name the id taken from the
      // link or from the uploaded document.
      const std::string target = calls.back().target;
      // The literal is wrapped in std::string because comparing two const char* values would
      // compare addresses, not text.
      EXPECT_NE(target.find(c.name == std::string("the document") ? "sh0rtid" : "abc123"), std::string::npos) << target;
    } else {
      EXPECT_EQ(run.Header("Content-Type"), "text/plain; charset=UTF-8");
      EXPECT_NE(run.body.find(c.answer), std::string::npos) << run.body;
    }
  }
}

TEST_F(DocumentRoutes, GenerateKeysMakesAKeyAndAPasswordOnlyWhenAsked) {
  CurlRun plain = Curl({server->Url("/generate-keys")});
  ASSERT_EQ(plain.status, 200);
  Json keys = Json::parse(plain.body);
  // Exactly one member is allowed, so an answer that added a password without being asked would
  // fail here.
  ASSERT_EQ(keys.size(), 1u) << plain.body;
  EXPECT_EQ(keys["encryption_key"].get<std::string>().size(), 64u);

  CurlRun protected_key = Curl({server->Url("/generate-keys?password-algorithm=xor-b58")});
  ASSERT_EQ(protected_key.status, 200);
  keys = Json::parse(protected_key.body);
  EXPECT_EQ(keys["encryption_algorithm"], "xor-b58");
  EXPECT_FALSE(keys["password"].get<std::string>().empty());
  // The encrypted key keeps the 64 characters of the plain one, 32 bytes in hex.
  EXPECT_EQ(keys["encrypted_encryption_key"].get<std::string>().size(), 64u);

  CurlRun other = Curl({server->Url("/generate-keys?password-algorithm=rot13")});
  EXPECT_EQ(other.status, 500);
  EXPECT_EQ(other.body, "\"password encryption algorithm not supported\"\n");
}

TEST_F(DocumentRoutes, ADownloadAnswersTheDocumentOrItsFailureNeverAnErrorPage) {
  // The archive answers an error page: the route answers an error, not the page.
  fake.On(Base::ShortLinks, "GET", "*", Answer::Text(502, "<html>bad gateway</html>"));
  // The fragment is a key of valid form, 64 hex digits for 32 bytes, so the failure has to come
  // from the archive's answer and not from the key.
  const std::string link = fake.Url(Base::ShortLinks) + "/sh0rtid#" + std::string(64, 'a');
  // With -G curl sends the data as the query of a GET, and --data-urlencode turns '#' into %23.
  // Left as it is, '#' would start the address's own fragment, and the key would never reach the
  // server.
  CurlRun run = Curl({"-G", "--data-urlencode", "file=" + link, server->Url("/download")});
  EXPECT_EQ(run.status, 500) << run.body;
  EXPECT_EQ(run.Header("Content-Type"), "application/json");
  EXPECT_EQ(run.body.find("bad gateway</html>\n"), std::string::npos);
}

}  // namespace
}  // namespace norvanta::server_test
