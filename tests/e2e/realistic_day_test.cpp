// A realistic day of work, once through the Local API (`uxm server` driven with curl) and once
// through the command line, both against the fake service: a contract is prepared for signing
// with its Vellumark QR code, two signers are asked to sign it, its status is read, it is
// signed (the signed version goes to the archive, after which the outdated copy is refused) and
// verified, the signers' evidence is downloaded and the account's claims exported; an invoice
// is sealed as XML. Every output is judged by the real tools: pdfsig, zbarimg, unzip and
// xmlsec1. Then the roads of archived documents on their own: signing with the QR code and
// signing the result again, and opening the document behind a request link, with and without
// the request's password. The fake keeps the API, the short links and the store on origins of
// their own, and its store gives a document only for its key hash.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "e2e/document_commands.hpp"
#include "e2e/local_api.hpp"
#include "e2e/run_program.hpp"
#include "fake/fake_archive.hpp"
#include "fake/fake_service.hpp"
#include "fake/fake_signature_requests.hpp"
#include "support/external_tool.hpp"
#include "support/fake_signing.hpp"
#include "support/fake_user.hpp"
#include "support/one_page_pdf.hpp"
#include "support/test_signer.hpp"
#include "support/xml_seal_signer.hpp"

namespace norvanta::e2e::day {
namespace {

namespace fs = std::filesystem;
using fake::Base;
using Json = nlohmann::json;
using test_support::RunTool;

const std::string kApiKey = "day-api-key";
const std::string kDocumentKey = "4d6f726e696e6720636f6666656520616e6420612073696e676c6520636f6e74";
const std::string kAppDomain = "https://app.example";

// Python writes each signer's evidence file: a ZIP holding the identification record.
constexpr const char* kEvidenceScript = R"(
import io, sys, zipfile
out = io.BytesIO()
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(sys.argv[1] + '.xml', '<identification uid="' + sys.argv[1] + '"><status>verified</status></identification>')
sys.stdout.buffer.write(out.getvalue())
)";

// Every code zbarimg reads on the pages of the PDF, rendered at 150 dpi.
std::set<std::string> QrCodes(const std::string& pdf) {
  test_support::ScratchDir dir;
  const auto input = dir.Put("doc.pdf", pdf);
  const auto render = RunTool({"pdftoppm", "-r", "150", "-png", input.string(), (dir.Path() / "page").string()});
  EXPECT_EQ(render.status, 0) << render.errors;
  std::set<std::string> codes;
  for (const auto& entry : fs::directory_iterator(dir.Path())) {
    if (entry.path().extension() != ".png") continue;
    const auto scan = RunTool({"zbarimg", "--raw", "-q", entry.path().string()});
    std::string line;
    for (char c : scan.output) {
      if (c != '\n') {
        line += c;
      } else if (!line.empty()) {
        codes.insert(line);
        line.clear();
      }
    }
  }
  return codes;
}

// The entry names of a ZIP archive that `unzip -t` finds sound; a failure when it does not.
std::vector<std::string> TestedEntries(const std::string& zip) {
  test_support::ScratchDir dir;
  const auto path = dir.Put("archive.zip", zip);
  const auto tested = RunTool({"unzip", "-t", path.string()});
  EXPECT_EQ(tested.status, 0) << tested.output << tested.errors;
  EXPECT_NE(tested.output.find("No errors detected"), std::string::npos) << tested.output;
  std::vector<std::string> names;
  std::string listing = RunTool({"zipinfo", "-1", path.string()}).output;
  for (size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
    names.push_back(listing.substr(start, end - start));
  }
  return names;
}

std::string Entry(const std::string& zip, const std::string& name) {
  test_support::ScratchDir dir;
  return RunTool({"unzip", "-p", dir.Put("archive.zip", zip).string(), name}).output;
}

// The evidence archive of a request: one inner ZIP per signer identity, each sound and holding
// that identity's record.
void ExpectEvidenceOfBothSigners(const std::string& zip) {
  const auto names = TestedEntries(zip);
  EXPECT_EQ(names, (std::vector<std::string>{"id-ann.zip", "id-bob.zip"}));
  for (const std::string uid : {"id-ann", "id-bob"}) {
    const std::string inner = Entry(zip, uid + ".zip");
    EXPECT_EQ(TestedEntries(inner), std::vector<std::string>{uid + ".xml"});
    EXPECT_NE(Entry(inner, uid + ".xml").find("uid=\"" + uid + "\""), std::string::npos);
  }
}

// The signatures pdfsig finds valid in the PDF.
std::size_t ValidSignatures(const std::string& pdf) {
  test_support::ScratchDir dir;
  const auto report = RunTool({"pdfsig", dir.Put("signed.pdf", pdf).string()}).output;
  std::size_t count = 0;
  const std::string valid = "Signature Validation: Signature is Valid.";
  for (std::size_t at = report.find(valid); at != std::string::npos; at = report.find(valid, at + 1)) ++count;
  return count;
}

class RealisticDay : public UxmTest {
 protected:
  RealisticDay() : archive(fake), requests(fake, kAppDomain) {
    // The program's environment: the configuration names the archive's origins, as production's
    // names the service's.
    env = archive.ConfiguredBases();
    service_args = {"--api", fake.Url(Base::Api), "--api-key", kApiKey};
    work_dir = work();
    fake.On(Base::Api, "GET", "/user", fake::Answer::Json(200, test_support::FakeUserJson(fake, true)));
    fake.On(Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
    fake.On(Base::Api, "GET", "/setting", fake::Answer::Json(200, "[]"));
    fake.On(Base::Api, "GET", "/signature", fake::Answer::Json(200, R"({"signatures":[]})"));
    fake.On(Base::Api, "GET", "/signing-processes/*/comment", fake::Answer::Json(200, "[]"));
    test_support::ServeSigning(fake, pdf_signer, xml_signer);
    // The signers identified themselves; each identity holds its evidence file.
    fake.On(
        Base::Api, "GET", "/file/*/signature/identity",
        fake::Answer::Json(200, R"([{"uid":"id-ann","status":"verified"},{"uid":"id-bob","status":"ready-to-sign"}])"));
    for (const std::string uid : {"id-ann", "id-bob"}) {
      auto evidence = RunTool({"python3", "-c", kEvidenceScript, uid});
      EXPECT_EQ(evidence.status, 0) << evidence.errors;
      fake.On(Base::Api, "GET", "/user/identity/" + uid + "/evidence",
              fake::Answer{200, {{"Content-Type", "application/zip"}}, evidence.output, {}});
    }
    fs::create_directories(work());
  }

  // The service registered the signed document: it verifies that hash, and knows no other.
  void RegisterSignedDocument(const std::string& signed_pdf) {
    const std::string hash = IndependentKeccak256(Put("registered.pdf", signed_pdf));
    ASSERT_EQ(hash.size(), 66u);
    fake.On(Base::Api, "GET", "/file/*/verify", fake::Answer::Json(404, R"({"message":"not found"})"));
    fake.On(
        Base::Api, "GET", "/file/" + hash + "/verify",
        fake::Answer::Json(200, Json{{"verified", true},
                                     {"authentic", true},
                                     {"file", {{"hash", hash}}},
                                     {"events",
                                      {{{"scope", "sign"},
                                        {"issuer", {{"id", "0xIssuer"}, {"name", "Sam Signer"}, {"verified", true}}},
                                        {"signature", {{"jurisdiction", "ZertES"}, {"level", "SES"}}}}}}}
                                    .dump()));
    // The claim's canonical form is its compact dump (sorted members, ASCII texts, an "exp").
    const Json claim = {{"@context", "https://schema.norvanta.com/claim/v1"},
                        {"@id", "cert:hash:" + hash},
                        {"exp", {{"value", 0}}},
                        {"scope", "sign"}};
    claim_hash = IndependentKeccak256(Put("claim.json", claim.dump()));
    fake.On(Base::Api, "GET", "/claim",
            fake::Answer::Json(
                200, Json::array({{{"claim_hash", claim_hash}, {"file_hash", hash}, {"scope", "sign"}}}).dump()));
    fake.On(Base::Api, "GET", "/claim/" + claim_hash, fake::Answer::Json(200, claim.dump()));
  }

  // The claims archive holds the day's one claim, about the signed document.
  void ExpectClaimsOfTheDay(const std::string& zip, const std::string& signed_pdf) {
    EXPECT_EQ(TestedEntries(zip), std::vector<std::string>{claim_hash + ".json"});
    EXPECT_EQ(Json::parse(Entry(zip, claim_hash + ".json"))["@id"],
              "cert:hash:" + IndependentKeccak256(Put("claimed.pdf", signed_pdf)));
  }

  // Every fetch from the store carried a key hash and got the document; the API never saw one.
  void ExpectKeyHashesOnlyAtTheArchive() const {
    const auto fetches = fake.Requests(Base::Store, "GET");
    EXPECT_FALSE(fetches.empty());
    for (const auto& r : fetches) {
      EXPECT_TRUE(r.Header("Authorization").starts_with("0x")) << r.target;
      EXPECT_EQ(r.Header("Authorization").size(), 66u) << r.target;
    }
    for (const auto& r : fake.Requests(Base::Api)) EXPECT_EQ(r.Header("Authorization"), kApiKey) << r.target;
  }

  fs::path work() const { return scratch.dir() / "work"; }
  std::string claim_hash;  // the day's one claim, as the service names it
  std::string Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(work() / name, std::ios::binary) << bytes;
    return (work() / name).string();
  }
  std::string File(const std::string& name) const { return Slurp(work() / name); }

  static std::string Contract() { return test_support::OnePagePdf("<< /Title (Service contract) >>"); }
  static std::string Invoice() {
    return "<?xml version=\"1.0\"?>\n<Invoice xmlns=\"urn:example:invoice\">\n  <Number>2026-17</Number>\n"
           "  <Amount currency=\"CHF\">1200.00</Amount>\n</Invoice>\n";
  }

  void SignAndSignTheArchivedResultAgain(std::chrono::milliseconds lock_pause);

  // The fake stops before the signers its handlers use are gone.
  ~RealisticDay() override { fake.Stop(); }

  test_support::TestSigner pdf_signer;
  test_support::XmlSealSigner xml_signer;
  fake::FakeArchive archive;
  fake::FakeSignatureRequests requests;
};

TEST_F(RealisticDay, ThroughTheLocalApi) {
  LocalApiServer server(kUxm, {"--api", fake.Url(Base::Api), "--api-key", kApiKey}, env, scratch);
  ASSERT_TRUE(server.Ready());
  const std::string contract = Put("contract.pdf", Contract());
  auto upload = [](const std::string& type, const std::string& path) {
    return std::vector<std::string>{"-X", "POST", "-H", "Content-Type: " + type, "--data-binary", "@" + path};
  };
  auto post = [&](std::vector<std::string> args, const std::string& url) {
    args.push_back(server.Url(url));
    return Curl(args);
  };

  // Prepared for signing with the Vellumark QR code: its code is the returned archive link.
  Answer prepared =
      post(upload("application/pdf", contract), "/prepare?scope=sign&vellumark=true&encryption-key=" + kDocumentKey);
  ASSERT_EQ(prepared.status, 200) << prepared.body;
  const std::string file_id = HeaderValue(prepared, "File-ID");
  const std::string link = HeaderValue(prepared, "Location");
  EXPECT_FALSE(file_id.empty()) << prepared.headers;
  EXPECT_TRUE(link.starts_with(fake.Url(Base::ShortLinks) + "/")) << prepared.headers;
  EXPECT_EQ(QrCodes(prepared.body), std::set<std::string>{link});
  const std::string prepared_pdf = Put("prepared.pdf", prepared.body);

  // Two signers are asked to sign the prepared contract, one request each; the second request
  // is protected by a password.
  std::vector<std::string> sign_links;
  std::string password;
  for (const auto& [email, first, order, extra] :
       {std::tuple{"ann@example.com", "Ann", "1", ""}, {"bob@example.com", "Bob", "2", "&with-password=true"}}) {
    Answer created =
        post(upload("application/pdf", prepared_pdf),
             std::string("/request?no-prepare=true&filename=contract.pdf&email=") + email + "&first-name=" + first +
                 "&last-name=Lee&sign-order=" + order + "&encryption-key=" + kDocumentKey + extra);
    ASSERT_EQ(created.status, 200) << created.body;
    const Json answer = Json::parse(created.body);
    const std::string sign_link = answer["request_url"];
    EXPECT_TRUE(sign_link.starts_with(kAppDomain + "/sign?")) << sign_link;
    sign_links.push_back(sign_link);
    password = answer.value("password", "");
  }
  ASSERT_EQ(requests.Created().size(), 2u);
  ASSERT_FALSE(password.empty());

  // The file's status lists both requests, each with the contract's envelope item.
  Answer status = Curl({"-G", "--data-urlencode", "file_url=" + sign_links[0], server.Url("/request/file/status")});
  ASSERT_EQ(status.status, 200) << status.body;
  const Json file_status = Json::parse(status.body);
  EXPECT_EQ(file_status["file_id"], file_id);
  ASSERT_EQ(file_status["signature_requests"].size(), 2u) << status.body;
  EXPECT_EQ(file_status["signature_requests"][0]["signer"]["email"], "ann@example.com");
  EXPECT_EQ(file_status["signature_requests"][1]["signer"]["email"], "bob@example.com");
  for (const auto& request : file_status["signature_requests"]) {
    EXPECT_EQ(request["envelope_items"].size(), 1u) << status.body;
  }

  // Signed by the account itself: pdfsig finds the signature valid over the whole document,
  // which still carries the QR code.
  Answer signed_pdf = post(upload("application/pdf", prepared_pdf), "/sign?no-prepare=true");
  ASSERT_EQ(signed_pdf.status, 200) << signed_pdf.body;
  test_support::ExpectValidSignature(signed_pdf.body);
  EXPECT_EQ(QrCodes(signed_pdf.body), std::set<std::string>{link});
  RegisterSignedDocument(signed_pdf.body);

  // The signed version was added to the archive: the second signer's link now leads to it.
  Answer archived = Curl({"-G", "--data-urlencode", "file=" + sign_links[1], "--data-urlencode", "password=" + password,
                          server.Url("/download")});
  ASSERT_EQ(archived.status, 200) << archived.body;
  EXPECT_TRUE(archived.body == signed_pdf.body) << archived.body.size() << " bytes";
  // The prepared copy is out of date now: signing it again is refused.
  Answer outdated = post(upload("application/pdf", prepared_pdf), "/sign?no-prepare=true");
  EXPECT_EQ(outdated.status, 400);
  EXPECT_NE(outdated.body.find("da_have_newer_version"), std::string::npos) << outdated.body;

  // The signed contract verifies; the unsigned one is unknown to the service.
  Answer verified = post(upload("application/pdf", Put("signed.pdf", signed_pdf.body)), "/verify");
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_EQ(Json::parse(verified.body)["verified"], true) << verified.body;
  Answer unknown = post(upload("application/pdf", prepared_pdf), "/verify");
  EXPECT_EQ(unknown.status, 404) << unknown.body;

  // The evidence of both signers, through the protected request's link: the documents'
  // identifiers need no password.
  Answer evidence = post({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                          Json{{"request_url", sign_links[1]}, {"all", true}}.dump()},
                         "/request/evidence");
  ASSERT_EQ(evidence.status, 200) << evidence.body;
  ExpectEvidenceOfBothSigners(evidence.body);

  // Claims have no route: the day's claims are exported with the command line.
  Ran exported = Uxm({"export", "claims", "--output", "claims.zip"});
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  ExpectClaimsOfTheDay(File("claims.zip"), signed_pdf.body);

  // The invoice is sealed as XML; xmlsec1 verifies the enveloped signature.
  Answer sealed = post(upload("application/xml", Put("invoice.xml", Invoice())), "/seal?filename=invoice.xml");
  ASSERT_EQ(sealed.status, 200) << sealed.body;
  const auto checked = xml_signer.Verify(sealed.body);
  EXPECT_EQ(checked.status, 0) << checked.errors << sealed.body;

  // Every call to the service carried the server's own credential.
  for (const auto& r : fake.Requests(Base::Api)) EXPECT_EQ(r.Header("Authorization"), kApiKey) << r.target;
}

TEST_F(RealisticDay, ThroughTheCommandLine) {
  Put("contract.pdf", Contract());

  // Prepared for signing with the Vellumark QR code: its code is the document's archive link.
  Ran prepared = Uxm({"prepare", "contract.pdf", "-o", "prepared.pdf", "--scope", "sign", "--vellumark",
                      "--encryption-key", kDocumentKey});
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
  Ran info = Uxm({"info", "prepared.pdf"});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  const std::string link = Json::parse(info.out)["digital_archive_uri"];
  EXPECT_TRUE(link.starts_with(fake.Url(Base::ShortLinks) + "/")) << info.out;
  EXPECT_EQ(QrCodes(File("prepared.pdf")), std::set<std::string>{link});

  // Two signers are asked to sign the prepared contract, one request each; the second request
  // is protected by a password.
  std::vector<std::string> sign_links;
  for (const auto& [email, first, order, protect] :
       {std::tuple{"ann@example.com", "Ann", "1", false}, {"bob@example.com", "Bob", "2", true}}) {
    std::vector<std::string> args = {
        "request",     "create", "prepared.pdf", "--no-prepare", "--email",          email,       "--first-name", first,
        "--last-name", "Lee",    "--sign-order", order,          "--encryption-key", kDocumentKey};
    if (protect) args.push_back("--with-password");
    Ran created = Uxm(args);
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    const Json answer = Json::parse(created.out);
    const std::string sign_link = answer["request_url"];
    EXPECT_TRUE(sign_link.starts_with(kAppDomain + "/sign?")) << sign_link;
    EXPECT_EQ(answer.contains("password"), protect) << created.out;
    sign_links.push_back(sign_link);
  }
  ASSERT_EQ(requests.Created().size(), 2u);

  // The file's requests, listed through the first signer's link.
  Ran listed = Uxm({"request", "list", sign_links[0]});
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  const Json listing = Json::parse(listed.out);
  ASSERT_EQ(listing.size(), 2u) << listed.out;
  EXPECT_EQ(listing[0]["signer"]["email"], "ann@example.com");
  EXPECT_EQ(listing[1]["signer"]["email"], "bob@example.com");

  // Signed by the account itself: pdfsig finds the signature valid over the whole document,
  // which still carries the QR code.
  Ran signed_run = Uxm({"sign", "prepared.pdf", "--no-prepare", "-o", "signed.pdf"});
  ASSERT_EQ(signed_run.status, 0) << signed_run.out << signed_run.err;
  const std::string signed_pdf = File("signed.pdf");
  test_support::ExpectValidSignature(signed_pdf);
  EXPECT_EQ(QrCodes(signed_pdf), std::set<std::string>{link});
  RegisterSignedDocument(signed_pdf);

  // The signed version was added to the archive: the QR code's link now leads to it.
  Ran archived = Uxm({"download", link, "-o", "archived.pdf"});
  ASSERT_EQ(archived.status, 0) << archived.out << archived.err;
  EXPECT_TRUE(File("archived.pdf") == signed_pdf) << File("archived.pdf").size() << " bytes";
  // The prepared copy is out of date now: signing it again is refused and writes nothing.
  Ran outdated = Uxm({"sign", "prepared.pdf", "--no-prepare", "-o", "again.pdf"});
  EXPECT_EQ(outdated.status, 1);
  EXPECT_NE(outdated.out.find("\"error_code\": \"da_have_newer_version\""), std::string::npos) << outdated.out;
  EXPECT_FALSE(fs::exists(work() / "again.pdf"));

  // The signed contract verifies (status 0); the unsigned one is unknown (status 2).
  Ran verified = Uxm({"verify", "signed.pdf"});
  ASSERT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(Json::parse(verified.out)["verified"], true) << verified.out;
  EXPECT_EQ(Uxm({"verify", "prepared.pdf"}).status, 2);

  // The evidence of both signers, through the protected request's link: the documents'
  // identifiers need no password.
  Ran evidence = Uxm({"request", "download-evidence", "--request-url", sign_links[1], "--all", "-o", "evidence.zip"});
  ASSERT_EQ(evidence.status, 0) << evidence.out << evidence.err;
  ExpectEvidenceOfBothSigners(File("evidence.zip"));

  Ran exported = Uxm({"export", "claims", "--output", "claims.zip"});
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  ExpectClaimsOfTheDay(File("claims.zip"), signed_pdf);

  // The invoice is sealed as XML; xmlsec1 verifies the enveloped signature.
  Put("invoice.xml", Invoice());
  Ran sealed = Uxm({"seal", "invoice.xml", "-o", "sealed.xml"});
  ASSERT_EQ(sealed.status, 0) << sealed.out << sealed.err;
  const auto checked = xml_signer.Verify(File("sealed.xml"));
  EXPECT_EQ(checked.status, 0) << checked.errors << File("sealed.xml");

  for (const auto& r : fake.Requests(Base::Api)) EXPECT_EQ(r.Header("Authorization"), kApiKey) << r.target;
}

// Signed with the QR code and then signed again, the second time as an archived document whose
// archive copy is fetched (through its short link, from the store) and compared before the new
// version is appended. Only the account's features name its store and short links here.
TEST_F(RealisticDay, AnArchivedDocumentIsSignedAgainThroughItsShortLink) {
  env.clear();
  Put("contract.pdf", Contract());
  Ran first = Uxm({"sign", "contract.pdf", "--vellumark", "-o", "signed.pdf"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  Ran info = Uxm({"info", "signed.pdf"});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  const std::string link = Json::parse(info.out)["digital_archive_uri"];
  EXPECT_TRUE(link.starts_with(fake.Url(Base::ShortLinks) + "/")) << info.out;
  EXPECT_EQ(QrCodes(File("signed.pdf")), std::set<std::string>{link});
  EXPECT_EQ(ValidSignatures(File("signed.pdf")), 1u);

  Ran second = Uxm({"sign", "signed.pdf", "-o", "twice.pdf"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  const std::string twice = File("twice.pdf");
  EXPECT_EQ(ValidSignatures(twice), 2u);
  test_support::ExpectValidSignature(twice);
  EXPECT_EQ(QrCodes(twice), std::set<std::string>{link});
  // The archive holds the twice-signed version under the same link.
  Ran archived = Uxm({"download", link, "-o", "archived.pdf"});
  ASSERT_EQ(archived.status, 0) << archived.out << archived.err;
  EXPECT_TRUE(File("archived.pdf") == twice);
  // The short link was asked with the key hash and led to the store.
  EXPECT_FALSE(fake.Requests(Base::ShortLinks, "GET").empty());
  ExpectKeyHashesOnlyAtTheArchive();
}

// Signing an archived document again looks its short link up (the lock of the archive copy).
// The look-up carries the account's Authorization to the short-link service the configuration
// names, and nothing of it to one that only the account's features name.
TEST_F(RealisticDay, ShortLinkLookUpsSendTheAuthorizationOnlyToTheConfiguredService) {
  const auto configured = env;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool authorized;
  } cases[] = {{"configured", configured, true}, {"account only", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env = c.env;
    Put("contract.pdf", Contract());
    Ran first = Uxm({"sign", "contract.pdf", "--vellumark", "-o", "signed.pdf"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    fake.ClearJournal();
    Ran second = Uxm({"sign", "signed.pdf", "-o", "twice.pdf"});
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    std::size_t look_ups = 0;
    for (const auto& r : fake.Requests(Base::ShortLinks, "GET")) {
      const std::string authorization = r.Header("Authorization");
      if (authorization.starts_with("0x")) continue;  // a fetch with the document's key hash
      ++look_ups;
      EXPECT_EQ(authorization, c.authorized ? kApiKey : "") << r.target;
    }
    EXPECT_GT(look_ups, 0u);
  }
}

// Signs the contract with its QR code through the Local API, then signs the archived result
// again; the service takes `lock_pause` to grant the second signing its first lock.
void RealisticDay::SignAndSignTheArchivedResultAgain(std::chrono::milliseconds lock_pause) {
  LocalApiServer server(kUxm, {"--api", fake.Url(Base::Api), "--api-key", kApiKey}, env, scratch);
  ASSERT_TRUE(server.Ready());
  auto sign = [&](const std::string& path, const std::string& query) {
    return Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + path,
                 server.Url("/sign" + query)});
  };
  Answer first = sign(Put("contract.pdf", Contract()), "?vellumark=true");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(ValidSignatures(first.body), 1u);
  const auto codes = QrCodes(first.body);
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_TRUE(codes.begin()->starts_with(fake.Url(Base::ShortLinks) + "/")) << *codes.begin();

  std::vector<fake::Answer> locks(2, fake::Answer::Json(200, fake::kGrantedLock));
  locks.front().delay = lock_pause;
  fake.On(Base::Api, "POST", "/lock/*/write", std::move(locks));
  Answer second = sign(Put("signed.pdf", first.body), "");
  ASSERT_EQ(second.status, 200) << second.body;
  EXPECT_EQ(ValidSignatures(second.body), 2u);
  EXPECT_EQ(QrCodes(second.body), codes);
  ExpectKeyHashesOnlyAtTheArchive();
}

TEST_F(RealisticDay, TheLocalApiSignsWithTheQrCodeAndSignsTheArchivedResultAgain) {
  SignAndSignTheArchivedResultAgain(std::chrono::milliseconds(0));
}

// While the service holds the lock back, it closes the connections the first signing left idle;
// the second signing's later calls go out on fresh ones. (A process the test started that still
// held the fake's side of such a connection kept it open, and the call waited on it.)
TEST_F(RealisticDay, SigningTheArchivedResultAgainOutlastsTheServiceClosingIdleConnections) {
  SignAndSignTheArchivedResultAgain(fake::kKeepAlive + std::chrono::seconds(1));
}

// A request over an archived document: its links, one of them protected by a password, open
// the document in the archive.
TEST_F(RealisticDay, RequestLinksOpenTheArchivedDocumentWithAndWithoutAPassword) {
  Put("contract.pdf", Contract());
  Ran prepared = Uxm({"prepare", "contract.pdf", "-o", "prepared.pdf", "--scope", "sign", "--vellumark",
                      "--encryption-key", kDocumentKey});
  ASSERT_EQ(prepared.status, 0) << prepared.out << prepared.err;
  std::vector<std::string> links;
  std::string password;
  for (bool protect : {false, true}) {
    std::vector<std::string> args = {"request",     "create",        "prepared.pdf",     "--no-prepare",
                                     "--email",     "a@example.com", "--first-name",     "Ann",
                                     "--last-name", "Lee",           "--encryption-key", kDocumentKey};
    if (protect) args.push_back("--with-password");
    Ran created = Uxm(args);
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    const Json answer = Json::parse(created.out);
    links.push_back(answer["request_url"]);
    if (protect) password = answer["password"];
  }

  Ran listed = Uxm({"request", "list", links[0]});
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_EQ(Json::parse(listed.out).size(), 2u) << listed.out;
  Ran info = Uxm({"info", links[0]});
  ASSERT_EQ(info.status, 0) << info.out << info.err;
  EXPECT_TRUE(Json::parse(info.out)["digital_archive_uri"].get<std::string>().starts_with(fake.Url(Base::ShortLinks)));

  LocalApiServer server(kUxm, {"--api", fake.Url(Base::Api), "--api-key", kApiKey}, env, scratch);
  ASSERT_TRUE(server.Ready());
  for (std::size_t i = 0; i < links.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string pass = i == 1 ? password : "";
    Ran downloaded = Uxm({"download", links[i], "-p", pass, "-o", "downloaded.pdf"});
    ASSERT_EQ(downloaded.status, 0) << downloaded.out << downloaded.err;
    EXPECT_TRUE(File("downloaded.pdf") == File("prepared.pdf"));
    Answer served = Curl({"-G", "--data-urlencode", "file=" + links[i], "--data-urlencode", "password=" + pass,
                          server.Url("/download")});
    ASSERT_EQ(served.status, 200) << served.body;
    EXPECT_TRUE(served.body == File("prepared.pdf"));
  }
  ExpectKeyHashesOnlyAtTheArchive();
}

}  // namespace
}  // namespace norvanta::e2e::day
