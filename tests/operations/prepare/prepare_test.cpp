// Preparing documents against the fake service, the outputs judged by pdfinfo, pdftotext,
// pdftoppm with zbarimg, and by decrypting what reached the archive store.
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake/fake_service.hpp"
#include "operations/service/service.hpp"
#include "pdf/crypt/archive_cipher.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/errors/error.hpp"
#include "platform/language/tag.hpp"
#include "platform/urls/url.hpp"
#include "prepare_fixtures.hpp"
#include "support/external_tool.hpp"
#include "support/far_deadline.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations {
namespace {

using fake::Answer;
using fake::Base;
using nlohmann::json;
using test_support::RunTool;
using test_support::ScratchDir;

// 32 bytes as 64 hex digits. Being fixed, the key makes the link fragment predictable for the
// tests.
const std::string kKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The same key as links carry it: URL-safe base64 of the raw bytes, not of the hex text.
std::string KeyFragment() {
  auto key = encoding::HexDecode(kKeyHex);
  return encoding::Base64Encode(*key, encoding::kURLEncoding);
}

std::string ReadAll(std::istream& in) {
  // Clearing comes first, because seekg does nothing on a stream whose failbit is set, as it may
  // be after an earlier read to the end.
  in.clear();
  in.seekg(0);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string CodeAndMessage(const Err& err) {
  auto e = errors::GetError(err);
  // An error without a code comes back as its bare text, which is what the refusal for a missing
  // archive feature expects.
  return e ? e->Code + ": " + e->Message : err.Text();
}

// What zbarimg reads on one page rendered at 200 dpi; "" when no code decodes.
std::string QrOnPage(const ScratchDir& dir, const std::string& pdf, int page) {
  const auto path = dir.Put("scan.pdf", pdf);
  const auto prefix = dir.Path() / "scan";
  // With -singlefile the image is named scan.png without a page number, which is the name zbarimg
  // gets below.
  auto render = RunTool({"pdftoppm", "-f", std::to_string(page), "-l", std::to_string(page), "-r", "200", "-png",
                         "-singlefile", path.string(), prefix.string()});
  // The failure is returned as text, so it cannot pass for the empty string that means no code was
  // found.
  if (render.status != 0) return "pdftoppm failed: " + render.errors;
  // The exit status is left unread, since zbarimg also reports a page without a code as a failure.
  // The --raw option leaves out the symbology prefix, so the output is the code's content and a
  // line end.
  auto scan = RunTool({"zbarimg", "--raw", "-q", prefix.string() + ".png"});
  std::string out = scan.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The tool's status is not looked at. When it prints nothing, PageCount gives -1 and CustomInfo an
// empty string, so the comparison in the test fails.
std::string PdfInfo(const ScratchDir& dir, const std::string& pdf, bool custom) {
  const auto path = dir.Put("info.pdf", pdf);
  std::vector<std::string> argv = {"pdfinfo"};
  if (custom) argv.push_back("-custom");
  argv.push_back(path.string());
  return RunTool(argv).output;
}

int PageCount(const ScratchDir& dir, const std::string& pdf) {
  const std::string info = PdfInfo(dir, pdf, false);
  const auto at = info.find("Pages:");
  if (at == std::string::npos) return -1;
  // Skips the six characters of "Pages:"; stoi then passes over the padding spaces and stops at
  // the line end.
  return std::stoi(info.substr(at + 6));
}

// The value pdfinfo -custom shows for a key of the document information.
std::string CustomInfo(const ScratchDir& dir, const std::string& pdf, const std::string& key) {
  const std::string info = PdfInfo(dir, pdf, true);
  const auto at = info.find(key + ":");
  if (at == std::string::npos) return "";
  // The value starts after the padding behind the colon and runs to the line end, so values
  // holding spaces stay whole.
  auto begin = info.find_first_not_of(' ', at + key.size() + 1);
  return info.substr(begin, info.find('\n', begin) - begin);
}

// Holds everything a preparation depends on: the fake service, the configuration pointing at it,
// the account it will report and the parameters of the call. Tests change account, config and
// prepare first and then call Prepare, which reads them at that moment.
class PrepareTest : public ::testing::Test {
 protected:
  PrepareTest() : fake({Base::Api, Base::Store, Base::ShortLinks}) {
    config.ApiURL = fake.Url(Base::Api);
    config.ShortenerURL = Short();
    params.BaseURL = fake.Url(Base::Api);
    params.Timeout = test_support::kFarDeadline;
    params.UserAgent = "uxm-cli/test";
    // The account starts with archive and store features but without esigning or watermark, so a
    // test that needs PAdES or a template has to add it.
    account = {{"email", "ada@example.org"},
               {"title", "Dr."},
               {"name", "Ada Lovelace"},
               {"affiliation", "Analytical Engines"},
               {"features",
                {{"digital_archive", {{"shortener_url", Short()}}},
                 {"document_store", {{"store_base_url", Store()}, {"download_base_url", Store() + "/document"}}}}}};
    fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
    // A 404 marks a short link as free, so the first ID asked about is taken. The PAdES test
    // counts on this when it expects a single lookup, for the ID it got back.
    fake.On(Base::Api, "GET", "/shortener/*", Answer::Status(404));
    fake.On(Base::Api, "POST", "/lock/*", Answer::Json(200, R"({"access_token":"lock-token"})"));
    fake.On(Base::Api, "POST", "/shortener", Answer::Status(200));
    fake.On(Base::Api, "POST", "/file", Answer::Status(200));
    fake.On(Base::Store, "PUT", "*", Answer::Status(200));
    prepare.EncryptionHexKey = kKeyHex;
  }

  std::string Short() const { return fake.Url(Base::ShortLinks); }
  std::string Store() const { return fake.Url(Base::Store); }
  // A reference into account, so edits made through it show in the answer the next Prepare
  // registers.
  json& Features() { return account["features"]; }

  Result<FileReference> Prepare(const std::string& pdf) {
    // Registered here and not in the constructor, so that changes a test made to account are
    // served.
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, account.dump()));
    // A new service for each call picks up changes to config as well, which the link base test
    // needs between its cases.
    auto service = NewService(Context(), config, params);
    if (!service) return Fail(service.error());
    FileReference file;
    file.Document = std::make_shared<std::istringstream>(pdf);
    return service->Prepare(Context(), file, prepare);
  }

  // The one copy that reached the archive store, decrypted with the key in the link's fragment.
  std::string StoredCopy(const FileReference& prepared) {
    auto puts = fake.Requests(Base::Store, "PUT");
    // Returns a text with the count when there is not exactly one upload. It cannot equal the
    // document, and the failed comparison then shows the reason; the other failures below are
    // returned the same way.
    if (puts.size() != 1) return "stored copies: " + std::to_string(puts.size());
    auto url = urls::ParseURL(prepared.URL);
    if (!url) return url.error().Text();
    // The fragment holds the key in base64 while the decryption takes hex, hence the decoding and
    // encoding again. Taking the key from the link and not from kKeyHex proves that the link alone
    // opens the copy.
    auto key = encoding::Base64Decode(url->fragment, encoding::kURLEncoding);
    if (!key) return key.error().Text();
    auto plain = pdf::crypt::DecryptEncryptionKey(Context(), puts[0].body, encoding::HexEncode(*key), "", "");
    return plain ? *plain : plain.error().Text();
  }

  fake::FakeService fake;
  config::Config config;
  api::ClientParams params;
  json account;
  pdf::processor::PrepareParams prepare;
};

TEST_F(PrepareTest, PadesPreparationAddsASignaturePageWhoseCodeLeadsToTheStoredCopy) {
  // This flag and the scope "sign" together select PAdES preparation.
  Features()["esigning"] = {{"pades_sign", true}};
  prepare.Scope = "sign";
  prepare.SignaturePage = true;
  prepare.DigitalArchive = true;
  // Has to exist before Prepare runs, or the records searched at the end would be missing.
  test_support::LogCapture logs;

  auto prepared = Prepare(prepare_test::PlainPdf(3));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  ASSERT_TRUE(prepared->HaveDocument());
  const std::string out = ReadAll(*prepared->Document);

  EXPECT_EQ(prepared->ID.size(), 11u) << prepared->ID;
  EXPECT_EQ(prepared->URL, Short() + "/" + prepared->ID + "#" + KeyFragment());
  auto reserved = fake.Requests(Base::Api, "GET", "/shortener/*");
  // One lookup, for the very ID that is returned, shows that the link was checked before use and
  // that no second ID was drawn.
  ASSERT_EQ(reserved.size(), 1u);
  EXPECT_EQ(reserved[0].Path(), "/shortener/" + prepared->ID);

  ScratchDir dir;
  EXPECT_EQ(CustomInfo(dir, out, "NorvantaFileUID"), prepared->ID);
  EXPECT_EQ(CustomInfo(dir, out, "NorvantaSalt").size(), 64u);
  // Three pages of the input and the signature page added behind them, which carries the code.
  EXPECT_EQ(PageCount(dir, out), 4);
  EXPECT_EQ(QrOnPage(dir, out, 4), prepared->URL);
  // The returned document and the decrypted upload are the same bytes, so whoever follows the code
  // gets this document, signature page included.
  EXPECT_EQ(StoredCopy(*prepared), out);

  // Neither the key nor the link that carries it shows in any record.
  const std::string records = logs.Text();
  // Proves that the capture did hold records; without it the searches below would also succeed on
  // an empty log.
  EXPECT_NE(records.find("Preparing document for PAdES."), std::string::npos) << records;
  // The 32 key bytes fill 43 base64 characters (256 bits at 6 each, rounded up), so the shortened
  // fragment also finds a key logged without padding.
  for (const std::string& secret : {kKeyHex, KeyFragment(), KeyFragment().substr(0, 43), prepared->URL}) {
    EXPECT_EQ(records.find(secret), std::string::npos) << secret << " logged:\n" << records;
  }
}

TEST_F(PrepareTest, WatermarkTemplateOfTheAccountFramesTheFirstPageWithCodeAndAccountTexts) {
  // Every character of the charset placeholder, in the template's WinAnsi bytes.
  const std::string charset =
      "{{1234567890abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "\xe0\xe1\xe2\xe3\xe4\xe5\xe6\xe7\xe8\xe9\xea\xeb\xec\xed\xee\xef\xf1\xf2\xf3\xf4\xf5\xf6\xf8\xf9\xfa\xfb\xfc"
      "\xfd\xff"
      "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7\xc8\xc9\xca\xcb\xcc\xcd\xce\xcf\xd1\xd2\xd3\xd4\xd5\xd6\xd8\xd9\xda\xdb\xdc"
      "\xdd"
      "$@& :;.,+-_/\\()[]{}'\xb4`\"\xa9\xae\x99}}";
  // The charset placeholder stands behind the real ones and is replaced by nothing. It has to be
  // recognised in WinAnsi bytes, though the constant for it is UTF-8.
  const std::string tpl = prepare_test::WatermarkTemplate("Signed by {{NAME}}, {{ORGANISATION}}" + charset);
  // Only the German template gets an answer, so a wrong choice among the four entries below could
  // not yield the expected text.
  fake.On(Base::Store, "GET", "/templates/de.pdf", Answer{200, {{"Content-Type", "application/pdf"}}, tpl, {}});
  Features()["digital_archive"]["templates"] = {
      {"register", {{"de", Store() + "/templates/de.pdf"}, {"default", Store() + "/templates/any.pdf"}}},
      {"default", {{"default", Store() + "/templates/other.pdf"}}}};
  prepare.Scope = "register";
  prepare.Lang = *language::ParseTag("de");
  // The flag makes the template come from the digital_archive feature and also sends the copy to
  // the store that is decrypted at the end.
  prepare.DigitalArchive = true;

  auto prepared = Prepare(prepare_test::PlainPdf(3));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string out = ReadAll(*prepared->Document);
  // The chosen template is fetched once and none of the others is tried.
  EXPECT_EQ(fake.Requests(Base::Store, "GET").size(), 1u);

  ScratchDir dir;
  EXPECT_EQ(QrOnPage(dir, out, 1), prepared->URL);
  // The frame goes on the first page alone, so the second page must show no code.
  EXPECT_EQ(QrOnPage(dir, out, 2), "");
  auto text = RunTool({"pdftotext", "-f", "1", "-l", "1", dir.Put("framed.pdf", out).string(), "-"}).output;
  EXPECT_NE(text.find("Signed by Dr. Ada Lovelace, Analytical Engines"), std::string::npos) << text;
  // No opening braces are left, so the charset placeholder is gone as well as the two named ones.
  EXPECT_EQ(text.find("{{"), std::string::npos) << text;
  EXPECT_NE(text.find("Page 1"), std::string::npos) << text;
  // The template is laid over an existing page and adds none.
  EXPECT_EQ(PageCount(dir, out), 3);
  EXPECT_EQ(StoredCopy(*prepared), out);
}

TEST_F(PrepareTest, ATemplateDownloadAnsweredWithAnErrorPageFailsBeforeAnythingIsStored) {
  fake.On(Base::Store, "GET", "/templates/*",
          Answer{404, {{"Content-Type", "text/html"}}, "<html><body>Not Found</body></html>", {}});
  Features()["watermark"] = {{"template_urls", {{"default", Store() + "/templates/gone.pdf"}}}};
  // Upload is asked for, so the missing PUT below comes from the failed template and not from a
  // setting.
  prepare.Upload = true;

  auto prepared = Prepare(prepare_test::PlainPdf(1));
  ASSERT_FALSE(prepared);
  // The template was asked for once, without a retry.
  EXPECT_EQ(fake.Requests(Base::Store, "GET").size(), 1u);
  // The template is fetched before the copy is stored and the short link registered; in the other
  // order a failure here would leave both behind.
  EXPECT_TRUE(fake.Requests(Base::Store, "PUT").empty());
  EXPECT_TRUE(fake.Requests(Base::Api, "POST", "/shortener").empty());
}

TEST_F(PrepareTest, AttachmentsPadesSigningAndAccountsWithoutTemplateFetchNoTemplate) {
  struct Case {
    const char* name;
    const char* scope;
    bool pades;
    bool with_watermark;
    int pages;
  };
  const Case cases[] = {
      {"attachment", "attachment", false, true, 2},
      {"pades sign", "sign", true, true, 2},
      {"no watermark feature", "register", false, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check for an untouched store covers the whole journal, so requests of the case before
    // must not linger.
    fake.ClearJournal();
    // The account is shared by the cases, so features left by the one before are removed first.
    Features().erase("watermark");
    Features().erase("esigning");
    // The first two cases do have a template they could fetch; the scope and the PAdES signing are
    // what keep it from being used.
    if (c.with_watermark) Features()["watermark"] = {{"template_urls", {{"default", Store() + "/templates/w.pdf"}}}};
    if (c.pades) Features()["esigning"] = {{"pades_sign", true}};
    prepare.Scope = c.scope;

    auto prepared = Prepare(prepare_test::PlainPdf(2));
    ASSERT_TRUE(prepared) << prepared.error().Text();
    const std::string out = ReadAll(*prepared->Document);
    // Neither Upload nor DigitalArchive is set here, so any request to the store would be a
    // template download.
    EXPECT_TRUE(fake.Requests(Base::Store).empty());
    ScratchDir dir;
    EXPECT_EQ(CustomInfo(dir, out, "NorvantaFileUID"), prepared->ID);
    // The page count stays at 2 even for PAdES, because no signature page was asked for.
    EXPECT_EQ(PageCount(dir, out), c.pages);
  }
}

TEST_F(PrepareTest, RefusalsReserveNoLinkAndStoreNothing) {
  const std::string anchors_scope =
      "signature anchors require the sign scope, but scope is {}: pass --scope sign (CLI) or scope=sign (server "
      "mode)";
  // Puts the scope in place of the two characters {}. Callers pass it with its quotes, as the
  // message shows it.
  auto scope_message = [&](const std::string& scope) {
    std::string m = anchors_scope;
    return m.replace(m.find("{}"), 2, scope);
  };
  struct Case {
    const char* name;
    bool document;
    const char* scope;
    bool pades;
    bool anchors;
    bool archive_flag;
    bool archive_feature;
    std::string want;
  };
  // An empty scope is reported as "register", the default. The anchor cases with a wrong scope
  // have PAdES enabled and the one with the right scope lacks it, so each fails for one reason
  // alone. The last text has no code in front, as that error carries none.
  const Case cases[] = {
      {"no document", false, "register", false, false, false, true,
       "unable_to_process_input_file: Missing file content"},
      {"anchors, certify", true, "certify", true, true, false, true,
       "missing_parameter: " + scope_message("\"certify\"")},
      {"anchors, no scope", true, "", true, true, false, true, "missing_parameter: " + scope_message("\"register\"")},
      // The scope is quoted with its quotes and control characters escaped.
      {"anchors, a scope with a quote and a tab", true, "cer\"ti\tfy", true, true, false, true,
       "missing_parameter: " + scope_message(R"("cer\"ti\tfy")")},
      {"anchors, sign without PAdES", true, "sign", false, true, false, true,
       "missing_parameter: signature anchors require a PAdES-enabled account"},
      {"archive without the feature", true, "register", false, false, true, false,
       "digital archive is unavailable in your user account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    Features().erase("esigning");
    if (c.pades) Features()["esigning"] = {{"pades_sign", true}};
    // Cases about other refusals keep the archive feature, so its absence cannot be what stops
    // them.
    if (c.archive_feature) {
      Features()["digital_archive"] = {{"shortener_url", Short()}};
    } else {
      Features().erase("digital_archive");
    }
    prepare.Scope = c.scope;
    prepare.DigitalArchive = c.archive_flag;
    prepare.SignatureAnchors.clear();
    // One default-constructed anchor is enough, since the refusal depends on there being anchors
    // and not on what they hold.
    if (c.anchors) prepare.SignatureAnchors.emplace_back();

    fake.On(Base::Api, "GET", "/user", Answer::Json(200, account.dump()));
    // Built by hand instead of through the fixture's Prepare, which always sets a document and
    // would mix a failed service start with the refusal under test.
    auto service = NewService(Context(), config, params);
    ASSERT_TRUE(service) << service.error().Text();
    FileReference file;
    if (c.document) file.Document = std::make_shared<std::istringstream>(prepare_test::PlainPdf(1));
    auto prepared = service->Prepare(Context(), file, prepare);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(CodeAndMessage(prepared.error()), c.want);
    // No short link was even looked up, so the refusal comes before an ID is reserved.
    EXPECT_TRUE(fake.Requests(Base::Api, "GET", "/shortener/*").empty());
    EXPECT_TRUE(fake.Requests(Base::Store).empty());
  }
}

TEST_F(PrepareTest, LinkBaseIsTheForcedOrTheAccountsWithoutADoubleSlash) {
  struct Case {
    const char* name;
    std::string account_base;
    std::string forced;
    std::string want_prefix;
  };
  // A base that ends in a slash gets no second one, and a base without gets one. The second case
  // sets both bases, and the forced one wins.
  const Case cases[] = {
      {"account base with a trailing slash", Short() + "/", "", Short() + "/"},
      {"forced base", Short(), "https://forced.example/s", "https://forced.example/s/"},
  };
  prepare.Scope = "attachment";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Features()["digital_archive"]["shortener_url"] = c.account_base;
    // An empty forced base leaves the account's in use.
    config.ForceShortenerURL = c.forced;
    auto prepared = Prepare(prepare_test::PlainPdf(1));
    ASSERT_TRUE(prepared) << prepared.error().Text();
    EXPECT_EQ(prepared->URL, c.want_prefix + prepared->ID + "#" + KeyFragment());
  }
}

TEST_F(PrepareTest, FormsAreAnnouncedAndUploadsGoToTheForcedArchiveBase) {
  // The account's own store address is made useless, so an upload that arrives at the fake store
  // must have used the forced base.
  Features()["document_store"]["store_base_url"] = "http://127.0.0.1:1";
  config.ForceDABaseURL = Store() + "/forced";
  prepare.Form = true;
  prepare.Upload = true;

  auto prepared = Prepare(prepare_test::PlainPdf(1));
  ASSERT_TRUE(prepared) << prepared.error().Text();
  const std::string out = ReadAll(*prepared->Document);
  auto puts = fake.Requests(Base::Store, "PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0].Path().starts_with("/forced/")) << puts[0].Path();
  EXPECT_EQ(StoredCopy(*prepared), out);

  ScratchDir dir;
  // The document goes in on standard input. The tool prints 128 hex digits, 512 bits at 4 each,
  // and then a file name, which is cut off.
  const std::string sha512 = RunTool({"sha512sum"}, out).output.substr(0, 128);
  // The hash covers the finished document and not the input, and the claim key is the one written
  // into its information. The name is empty because the fixture sets none.
  const json want = json::array({{{"hashes", json::array({{{"algorithm", "SHA-512"}, {"value", "0x" + sha512}}})},
                                  {"name", ""},
                                  {"claim_key", CustomInfo(dir, out, "NorvantaEncryptionPublicKey")},
                                  {"vellumark", false},
                                  {"form_status", "active"},
                                  {"id", prepared->ID}}});
  auto announced = fake.Requests(Base::Api, "POST", "/file");
  ASSERT_EQ(announced.size(), 1u);
  // Compared as parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(json::parse(announced[0].body), want);
}

}  // namespace
}  // namespace norvanta::operations
