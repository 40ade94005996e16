// End-to-end checks of `uxm server`: the built program serving the Local API on a loopback port
// against the fake service, driven with curl.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "e2e/local_api.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_service.hpp"
#include "support/certified_pdf.hpp"
#include "support/classic_pdf.hpp"
#include "support/external_tool.hpp"
#include "support/form_bomb.hpp"
#include "support/image_pages.hpp"
#include "support/one_page_pdf.hpp"
#include "support/test_signer.hpp"
#include "support/waiting.hpp"

namespace norvanta::e2e {
namespace {

class LocalApi : public UxmTest {
 protected:
  LocalApi() : UxmTest({fake::Base::Api}) {}
  // Starts `uxm server` on a free port and waits until it answers.
  std::unique_ptr<Background> Start(std::vector<std::string> extra = {},
                                    const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> args{"--api", fake.Url(fake::Base::Api), "--api-key", "server-key"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::unique_ptr<Background> server;
    if (!StartServerOnAFreePort(kUxm, args, env, scratch, server, port)) {
      ADD_FAILURE() << "the server did not come up: " << server->Err();
    }
    return server;
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + port + path; }

  // The service of an account that may sign PAdES: its documents are stored by `archive`, whose
  // short links it does not know (a document is then signed without a lock), and `signer` signs
  // every hash asked.
  void ServeSigningAccount(test_support::TestSigner& signer, fake::FakeService& archive) {
    const nlohmann::json user = {{"email", "signer@example.com"},
                                 {"first_name", "Sam"},
                                 {"last_name", "Signer"},
                                 {"features",
                                  {{"esigning", {{"pades_sign", true}}},
                                   {"digital_archive", {{"shortener_url", archive.Url(fake::Base::ShortLinks)}}},
                                   {"document_store",
                                    {{"download_base_url", archive.Url(fake::Base::Store) + "/document"},
                                     {"store_base_url", archive.Url(fake::Base::Store)}}}}}};
    fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, user.dump()));
    fake.On(fake::Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
    fake.On(fake::Base::Api, "GET", "/setting", fake::Answer::Json(200, "[]"));
    fake.On(fake::Base::Api, "GET", "/signature", fake::Answer::Json(200, R"({"signatures":[]})"));
    fake.On(fake::Base::Api, "POST", "/file/sign", [&signer](const fake::Request& r) {
      nlohmann::json signatures = nlohmann::json::array();
      for (const auto& item : nlohmann::json::parse(r.body)) {
        const std::string sha512 = item["hashes"][0]["value"];
        signatures.push_back({{"file_hash", sha512}, {"signature_value", signer.SignSha512(sha512)}});
      }
      return fake::Answer::Json(
          200, nlohmann::json{{"request_id", "s1"}, {"status", "success"}, {"signatures", signatures}}.dump());
    });
    archive.On(fake::Base::ShortLinks, "GET", "*", fake::Answer::Json(404, R"({"message":"not found"})"));
  }

  // A failed test shows what its server logged.
  void TearDown() override {
    const auto log = scratch.dir() / "server.err";
    if (HasFailure() && std::filesystem::exists(log)) std::cerr << "uxm server's log:\n" << Slurp(log);
  }

  std::string port;
};

TEST_F(LocalApi, ServesTheReferencePageAndContinuesTheCallersTrace) {
  auto server = Start();
  Answer page = Curl({"-H", "traceparent: 00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01", Url("/")});
  ASSERT_EQ(page.exit, 0);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.headers.find("traceparent: 00-0af7651916cd43dd8448eb211c80319c-"), std::string::npos) << page.headers;
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  Answer missing = Curl({Url("/nothing-here")});
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "{\"message\":\"Not Found\"}\n");
  Answer wrong_method = Curl({"-X", "DELETE", Url("/prepare")});
  EXPECT_EQ(wrong_method.status, 405);
}

TEST_F(LocalApi, ServesTheDescriptionAndThePinnedViewerScript) {
  auto server = Start();
  Answer description = Curl({Url("/openapi.yaml")});
  EXPECT_EQ(description.status, 200);
  EXPECT_TRUE(description.body.starts_with("openapi: 3.0.2\n"));
  EXPECT_NE(description.body.find("title: Norvanta Local API"), std::string::npos);

  Answer viewer = Curl({Url("/scalar.js")});
  EXPECT_EQ(viewer.status, 200);
  EXPECT_NE(viewer.headers.find("Content-Type: text/javascript"), std::string::npos) << viewer.headers;
  std::ifstream in(NORVANTA_VIEWER_SCRIPT_FILE, std::ios::binary);
  const std::string pinned((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(viewer.body.size(), 3910662u);
  EXPECT_TRUE(viewer.body == pinned) << "the served viewer script differs from the package's file";
}

TEST_F(LocalApi, PreparesAndSignsAnUploadedPdf) {
  test_support::TestSigner signer;
  fake::FakeService archive{{fake::Base::ShortLinks, fake::Base::Store}};
  ServeSigningAccount(signer, archive);
  auto server = Start();
  test_support::ScratchDir dir;
  const auto input = dir.Put("in.pdf", test_support::OnePagePdf("<< /Title (Contract) >>"));

  Answer prepared = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + input.string(),
                          Url("/prepare?scope=sign")});
  ASSERT_EQ(prepared.status, 200) << prepared.body;
  EXPECT_NE(prepared.headers.find("File-ID: "), std::string::npos) << prepared.headers;
  EXPECT_NE(prepared.headers.find("Location: " + archive.Url(fake::Base::ShortLinks) + "/"), std::string::npos)
      << prepared.headers;
  const auto prepared_file = dir.Put("prepared.pdf", prepared.body);
  EXPECT_EQ(test_support::RunTool({"qpdf", "--check", prepared_file.string()}).status, 0);

  // The archive does not know the link: the document is signed without a lock.
  Answer signed_pdf = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary",
                            "@" + prepared_file.string(), Url("/sign?no-prepare=true&page=1")});
  ASSERT_EQ(signed_pdf.status, 200) << signed_pdf.body;
  EXPECT_NE(signed_pdf.headers.find("Content-Type: application/pdf"), std::string::npos);
  test_support::ExpectValidSignature(signed_pdf.body);
  auto info = test_support::RunTool({"pdfinfo", dir.Put("signed.pdf", signed_pdf.body).string()});
  EXPECT_EQ(info.status, 0) << info.errors;

  // A document certified without permission for a new signature field is refused, unsigned.
  const auto certified = dir.Put("certified.pdf", test_support::CertifiedPdf(signer, 2));
  const std::size_t sign_requests = fake.Requests(fake::Base::Api, "POST", "/file/sign").size();
  Answer refused = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + certified.string(),
                         Url("/sign?additional-page=false&page=1&height=60")});
  EXPECT_NE(refused.status, 200);
  EXPECT_NE(refused.body.find("certified document: its certification (DocMDP permission 2"), std::string::npos)
      << refused.body;
  EXPECT_EQ(fake.Requests(fake::Base::Api, "POST", "/file/sign").size(), sign_requests);
}

// The environment "local" has no one-shot identification service: a one-shot request says so,
// before any document is prepared or stored, with the 500 of a failed one-shot call, and so does
// the evidence of a one-shot link, as the failed process look-up it is.
TEST_F(LocalApi, AnEnvironmentWithoutAOneShotServiceSaysSo) {
  auto server = Start({"--env", "local"});
  test_support::ScratchDir dir;
  const auto input = dir.Put("in.pdf", test_support::OnePagePdf("<< /Title (Contract) >>"));

  Answer created = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + input.string(),
                         Url("/request?one-shot=true&email=a%40b.example&mobile-phone=%2B41790000000")});
  EXPECT_EQ(created.status, 500) << created.body;
  EXPECT_EQ(nlohmann::json::parse(created.body), "this environment has no one-shot identification service");

  Answer evidence = Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data",
                          R"({"request_url":"https://os.example/start?process_id=p1#key"})", Url("/request/evidence")});
  EXPECT_EQ(evidence.status, 500) << evidence.body;
  const std::string text = nlohmann::json::parse(evidence.body);
  EXPECT_TRUE(
      text.ends_with(": Unable to get Process caused by this environment has no one-shot identification service"))
      << text;
  for (const auto& r : fake.Requests(fake::Base::Api)) EXPECT_EQ(r.target.find("/process"), std::string::npos);
}

// The reference page in a real browser: headless Chromium loads the page, its viewer script and
// the description from the server, and the rendered document shows the API's title and tags.
// The browser's network log shows that the page asked nothing of any other origin (no fonts,
// registry, telemetry or proxy); the browser's own background requests, which no page makes,
// are told apart by their lack of an initiating origin.
TEST_F(LocalApi, ReferencePageRendersInABrowser) {
  if (test_support::RunTool({"sh", "-c", "command -v chromium"}).status != 0) {
    GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
  }
  auto server = Start();
  const std::string net_log = scratch.dir().string() + "/net-log.json";
  auto browser = test_support::RunTool(
      {"timeout", "120", "chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
       "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--user-data-dir=" + scratch.dir().string() + "/browser", "--log-net-log=" + net_log,
       "--virtual-time-budget=20000", "--dump-dom", Url("/")});
  ASSERT_EQ(browser.status, 0) << browser.errors;
  const std::string origin = Url("");
  const auto log = nlohmann::json::parse(Slurp(net_log), nullptr, false);
  ASSERT_TRUE(log.is_object() && log.contains("events")) << "no network log";
  std::set<std::string> asked;
  for (const auto& event : log["events"]) {
    const auto params = event.value("params", nlohmann::json::object());
    if (!params.contains("url") || !params.contains("initiator")) continue;
    if (params["initiator"] != origin) continue;
    asked.insert(params["url"].get<std::string>());
  }
  EXPECT_TRUE(asked.contains(Url("/scalar.js")) && asked.contains(Url("/openapi.yaml")));
  for (const std::string& url : asked) EXPECT_TRUE(url.starts_with(origin + "/")) << "the page asked " << url;
  const std::string& dom = browser.output;
  EXPECT_NE(dom.find("Norvanta Local API"), std::string::npos) << dom.substr(0, 2000);
  for (const char* tag :
       {"Signing", "Documents", "Account", "Server", "Certification", "Signing Processes", "Organization"}) {
    EXPECT_NE(dom.find(std::string(">") + tag + "<"), std::string::npos) << "tag " << tag << " is not rendered";
  }
}

// SIGTERM ends the server in order: a request under way gets its answer, the process ends with
// status 0 and the port is closed.
TEST_F(LocalApi, SigtermLetsTheRunningRequestFinishThenEnds) {
  fake::Answer slow = fake::Answer::Json(200, R"({"email":"a@example.com"})");
  // In flight when the signal comes (the test waits for the service to see it): it lasts well
  // beyond a moment, so a grace cut short would end it, and is done within the 5 s grace.
  slow.delay = std::chrono::seconds(2);
  fake.On(fake::Base::Api, "GET", "/user", slow);
  fake.On(fake::Base::Api, "GET", "/user/*", fake::Answer::Json(200, "[]"));
  auto server = Start();
  auto running = std::async(std::launch::async, [&] { return Curl({Url("/user")}); });
  for (int i = 0; i < 6000 && fake.Requests(fake::Base::Api, "GET", "/user").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(fake.Requests(fake::Base::Api, "GET", "/user").empty()) << server->Err();
  const int wstatus = server->Interrupt(SIGTERM);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus << server->Err();
  Answer answered = running.get();
  EXPECT_EQ(answered.status, 200) << answered.body;
  EXPECT_NE(Curl({"--max-time", "5", Url("/openapi.yaml")}).status, 200);
}

// A PDF of one page showing an image of `bytes` varied bytes, made here.
std::string PdfWithImage(std::size_t bytes) { return test_support::ImagePagesPdf(1, bytes); }

// The worst moment for SIGTERM: a caller took the first bytes of a large prepared document and
// stopped reading, so the request waits on a write that no cancellation ends. The stop cuts that
// answer (the caller's connection is reset), gives up on no request and the process ends with
// status 0.
TEST_F(LocalApi, SigtermWhileACallerHoldsALargeAnswerEndsItsRequest) {
  fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, R"({"email":"a@example.com"})"));
  fake.On(fake::Base::Api, "GET", "/user/*", fake::Answer::Json(200, "[]"));
  // Far more than the sockets' buffers on both sides hold.
  const std::string document = PdfWithImage(std::size_t{12} << 20);
  auto server = Start();
  // A small receive buffer, set before the connection is made.
  Poco::Net::StreamSocket caller(Poco::Net::SocketAddress::IPv4);
  caller.setReceiveBufferSize(4096);
  caller.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(port))));
  caller.setReceiveTimeout(Poco::Timespan(300, 0));
  const std::string request = "POST /prepare HTTP/1.1\r\nHost: x\r\nContent-Type: application/pdf\r\nContent-Length: " +
                              std::to_string(document.size()) + "\r\n\r\n" + document;
  for (std::size_t sent = 0; sent < request.size();) {
    sent += static_cast<std::size_t>(caller.sendBytes(request.data() + sent, static_cast<int>(request.size() - sent)));
  }
  std::string first(8192, '\0');
  std::size_t taken = 0;
  for (int got = 1; taken < first.size() && got > 0; taken += static_cast<std::size_t>(std::max(got, 0))) {
    got = caller.receiveBytes(first.data() + taken, static_cast<int>(first.size() - taken));
  }
  ASSERT_TRUE(first.starts_with("HTTP/1.1 200")) << first.substr(0, 200) << server->Err();

  const int wstatus = server->Interrupt(SIGTERM);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << wstatus;
  const std::string log = server->Err();
  EXPECT_EQ(log.find("Stopped with requests that did not end when cancelled"), std::string::npos) << log;
  EXPECT_NE(log.find("msg=\"Answer not completed: the server stopped\""), std::string::npos) << log;
  bool reset = false;
  std::size_t rest = 0;
  try {
    char buffer[65536];
    for (int got; (got = caller.receiveBytes(buffer, sizeof buffer)) > 0;) rest += static_cast<std::size_t>(got);
  } catch (const Poco::Net::ConnectionResetException&) {
    reset = true;
  }
  EXPECT_TRUE(reset) << "the cut answer's connection ended in order after " << rest << " more bytes";
  EXPECT_LT(taken + rest, document.size());
}

// Callers that end their side of the connection (here a half close) before they have taken
// their answer are gone. Before the answer begins (the route waits on the service), the route's
// answer to its cancelled call is never sent; while the answer is written, the write ends at
// once, not when the caller's pace runs out a minute later. Either way the caller is reset, and
// nothing of it is an error record.
TEST_F(LocalApi, CallersThatLeaveBeforeTakingTheirAnswerAreReset) {
  struct Case {
    const char* name;
    bool slow_account;   // the service takes a minute over the account
    std::size_t image;   // the document's image bytes
    std::size_t take;    // how much of the answer the caller takes before it leaves
    const char* record;  // the record that shows the departure was dealt with
  } cases[] = {
      {"before the answer begins", true, 1024, 0, "msg=\"Request failed\" path=/prepare"},
      {"while the answer is written", false, std::size_t{12} << 20, 8192,
       "reason=\"it ended its side of the connection\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    fake.ClearJournal();
    ServeConfig();
    fake::Answer account = fake::Answer::Json(200, R"({"email":"a@example.com"})");
    if (c.slow_account) account.delay = std::chrono::seconds(60);
    fake.On(fake::Base::Api, "GET", "/user", account);
    fake.On(fake::Base::Api, "GET", "/user/*", fake::Answer::Json(200, "[]"));
    auto server = Start({"-vv"});
    const std::string document = PdfWithImage(c.image);
    Poco::Net::StreamSocket caller(Poco::Net::SocketAddress::IPv4);
    caller.setReceiveBufferSize(4096);
    caller.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(port))));
    caller.setReceiveTimeout(Poco::Timespan(300, 0));
    const std::string request =
        "POST /prepare HTTP/1.1\r\nHost: x\r\nContent-Type: application/pdf\r\n"
        "Content-Length: " +
        std::to_string(document.size()) + "\r\n\r\n" + document;
    for (std::size_t sent = 0; sent < request.size();) {
      sent +=
          static_cast<std::size_t>(caller.sendBytes(request.data() + sent, static_cast<int>(request.size() - sent)));
    }
    std::string got;
    char buffer[65536];
    if (c.slow_account) {
      ASSERT_TRUE(test_support::Eventually([&] { return !fake.Requests(fake::Base::Api, "GET", "/user").empty(); }))
          << server->Err();
    }
    while (got.size() < c.take) {
      const int n = caller.receiveBytes(buffer, static_cast<int>(std::min(sizeof buffer, c.take - got.size())));
      ASSERT_GT(n, 0) << got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    caller.shutdownSend();
    bool reset = false;
    try {
      for (int n; (n = caller.receiveBytes(buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    } catch (const Poco::Net::ConnectionResetException&) {
      reset = true;
    }
    EXPECT_TRUE(reset) << "the connection of a caller that left ended in order";
    if (c.take == 0) {
      EXPECT_EQ(got, "") << "a caller that left was answered";
    }
    EXPECT_LT(got.size(), document.size());
    ASSERT_TRUE(test_support::Eventually([&] { return server->Err().find(c.record) != std::string::npos; }))
        << server->Err();
    // Every record is written once the server has ended.
    server->Interrupt(SIGTERM);
    EXPECT_EQ(server->Err().find("level=ERROR"), std::string::npos) << server->Err();
  }
}

// The start record names the memory the documents may take and where that figure came from:
// the flag, or a quarter of the machine's memory or of its container's limit.
TEST_F(LocalApi, TheStartRecordNamesTheDocumentMemoryAndWhereItCameFrom) {
  {
    auto server = Start({"--document-memory", "1G"});
    ASSERT_TRUE(
        test_support::Eventually([&] { return server->Err().find("Local API listening") != std::string::npos; }));
    EXPECT_NE(server->Err().find("document_memory=1073741824 document_memory_from=--document-memory"),
              std::string::npos)
        << server->Err();
  }
  auto server = Start();
  ASSERT_TRUE(test_support::Eventually([&] { return server->Err().find("Local API listening") != std::string::npos; }));
  EXPECT_NE(server->Err().find("document_memory_from=\"a quarter of the "), std::string::npos) << server->Err();
}

// A document that unfolds into far more memory than it takes (a form field of 300,000 small
// dictionaries in a compressed object stream: some 8 KB that hold about 190 MB once read) is
// refused as one that could never fit the server's 64 MiB for documents, or with a 503 when an
// ordinary document beside it holds part of that room; the ordinary document sent beside it is
// prepared, when it is refused at first after the Retry-After of its 503. The server goes on, and
// serves a document sent at once after the refusal.
TEST_F(LocalApi, ADocumentThatUnfoldsPastTheRoomIsRefusedWhileAnOrdinaryOneBesideItIsServed) {
  fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, R"({"email":"a@example.com"})"));
  fake.On(fake::Base::Api, "GET", "/user/*", fake::Answer::Json(200, "[]"));
  test_support::ScratchDir dir;
  const auto bomb = dir / "bomb.pdf";
  test_support::MakeFormBomb(bomb, 300000);
  ASSERT_LT(std::filesystem::file_size(bomb), std::uintmax_t{64} << 10);
  const auto ordinary = dir.Put("ordinary.pdf", test_support::OnePagePdf("<< /Title (Contract) >>"));
  auto server = Start({"--document-memory", "64M"});
  auto prepare = [this](const std::filesystem::path& document) {
    return Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + document.string(),
                 Url("/prepare")});
  };

  // As a caller does: told to come back, it comes back after the Retry-After (a few times at
  // most). A refused request is answered at once and holds its share until it has let go of its
  // memory, a moment later.
  auto prepare_as_told = [&](const std::filesystem::path& document) {
    Answer answer = prepare(document);
    for (int tries = 1; answer.status == 503 && tries < 3; ++tries) {
      EXPECT_EQ(HeaderValue(answer, "Retry-After"), "5") << answer.headers;
      std::this_thread::sleep_for(std::chrono::seconds(5));
      answer = prepare(document);
    }
    return answer;
  };

  auto refused = std::async(std::launch::async, [&] { return prepare(bomb); });
  const Answer served = prepare_as_told(ordinary);
  EXPECT_EQ(served.status, 200) << served.body;
  const Answer bomb_answer = refused.get();
  EXPECT_TRUE(bomb_answer.status == 413 ||
              (bomb_answer.status == 503 && HeaderValue(bomb_answer, "Retry-After") == "5"))
      << bomb_answer.status << " " << bomb_answer.body;

  // Alone, it could never fit; the server goes on serving after it. A document sent as soon as
  // the refusal is answered is served, round after round: its reservation waits for the refused
  // request to let go of its memory, a moment later (it used to be told 503 then, with nothing
  // else under way).
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Answer alone = prepare_as_told(bomb);
    EXPECT_EQ(alone.status, 413) << alone.body;
    const Answer next = prepare(ordinary);
    EXPECT_EQ(next.status, 200) << next.body;
  }
  // Each refusal is the request's answer, with its record: none is a failure of the server.
  server->Interrupt(SIGTERM);
  EXPECT_EQ(server->Err().find("level=ERROR"), std::string::npos) << server->Err();
}

// A one-page signing request holds a few MiB at its peak (its document, the signature card's
// drawing, the service's answers one at a time): with 8 MiB for a request's memory, sealing,
// signing and preparing for signing a one-page document (an image of 300 KB) are each answered
// with the document, signed where the route signs.
TEST_F(LocalApi, AOnePageSigningRequestFitsInEightMiB) {
  test_support::TestSigner signer;
  fake::FakeService archive{{fake::Base::ShortLinks, fake::Base::Store}};
  ServeSigningAccount(signer, archive);
  auto server = Start({"--request-document-bytes", "8M"});
  test_support::ScratchDir dir;
  const auto input = dir.Put("in.pdf", PdfWithImage(300 << 10));
  struct Case {
    std::string route;
    bool signs;
  };
  for (const Case& c : {Case{"/seal", true}, Case{"/sign", true}, Case{"/prepare?scope=sign", false}}) {
    SCOPED_TRACE(c.route);
    const Answer answer = Curl(
        {"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + input.string(), Url(c.route)});
    ASSERT_EQ(answer.status, 200) << answer.body;
    if (c.signs) {
      test_support::ExpectValidSignature(answer.body);
    } else {
      EXPECT_EQ(test_support::RunTool({"qpdf", "--check", dir.Put("prepared.pdf", answer.body).string()}).status, 0);
    }
  }
  EXPECT_EQ(fake.Requests(fake::Base::Api, "POST", "/file/sign").size(), 2u);
}

// A request refused for its memory or for its body's size says so, with the figure and the flag
// that allowed less: the request's own limit, or the memory for all documents where that is
// smaller; whether it came as its body arrived or while it worked (a service's answer whose
// records could never fit, which the seal route used to answer as its own failure with 500); the
// body limit, whether the body's length was announced or not (its refusal used to say only
// "Request Entity Too Large"). Nothing is signed.
TEST_F(LocalApi, ARefusalForMemoryOrSizeNamesTheFigureAndTheFlag) {
  test_support::TestSigner signer;
  fake::FakeService archive{{fake::Base::ShortLinks, fake::Base::Store}};
  ServeSigningAccount(signer, archive);
  test_support::ScratchDir dir;
  const auto page = dir.Put("page.pdf", PdfWithImage(600 << 10));
  const auto small = dir.Put("small.pdf", test_support::OnePagePdf("<< /Title (Small) >>"));
  const auto past_64k = dir.Put("past-64k.pdf", std::string((64 << 10) + 1, 'x'));
  std::string crowded = R"({"email":"a@example.com","permissions":[)";
  for (int i = 0; i < 100000; ++i)
    crowded += i == 0 ? R"("permission-to-do-a-thing")" : R"(,"permission-to-do-a-thing")";
  crowded += "]}";
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string route;
    std::filesystem::path document;
    bool crowded_account;
    std::string message;
    bool chunked = false;
    bool crowded_config = false;
  };
  const Case cases[] = {
      {"its body, past its own limit",
       {"--request-document-bytes", "1M"},
       "/prepare",
       page,
       false,
       "the request needs more memory than --request-document-bytes allows (1 MiB)"},
      {"its body, past the memory for all documents",
       {"--document-memory", "1M"},
       "/seal",
       page,
       false,
       "the request needs more memory than --document-memory allows (1 MiB)"},
      {"a service's answer, while it works",
       {"--request-document-bytes", "2M"},
       "/seal",
       small,
       true,
       "the request needs more memory than --request-document-bytes allows (2 MiB)"},
      {"the service's configuration, while the request's service is built",
       {"--request-document-bytes", "2M"},
       "/prepare",
       small,
       false,
       "the request needs more memory than --request-document-bytes allows (2 MiB)",
       false,
       true},
      {"its body, past the body limit",
       {"--max-body-bytes", "64K"},
       "/sign",
       past_64k,
       false,
       "the request's body is longer than --max-body-bytes allows (64 KiB)"},
      {"its body, past the body limit, in chunks",
       {"--max-body-bytes", "64K"},
       "/sign",
       past_64k,
       false,
       "the request's body is longer than --max-body-bytes allows (64 KiB)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.crowded_account) fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, crowded));
    ServeConfig(c.crowded_config ? R"({"client_versions":{},"junk":")" + std::string(3 << 20, 'j') + R"("})"
                                 : std::string(kNoVersionPolicy));
    auto server = Start(c.flags);
    std::vector<std::string> args = {"-X", "POST", "-H", "Content-Type: application/pdf"};
    if (c.chunked) args.insert(args.end(), {"-H", "Transfer-Encoding: chunked"});
    args.insert(args.end(), {"--data-binary", "@" + c.document.string(), Url(c.route)});
    const Answer answer = Curl(args);
    EXPECT_EQ(answer.status, 413) << answer.body;
    EXPECT_EQ(answer.body, (nlohmann::json{{"message", c.message}}.dump() + "\n"));
    // A refusal is the request's answer and has its own record, wherever it reached the request:
    // no failure of the server is recorded for it.
    server->Interrupt(SIGTERM);
    EXPECT_EQ(server->Err().find("level=ERROR"), std::string::npos) << server->Err();
  }
  EXPECT_TRUE(fake.Requests(fake::Base::Api, "POST", "/file/sign").empty());
}

// A refusal that comes while qpdf's writer gathers a stream's bytes (a 16 MiB image, held three
// times over by the rewrite, past 60 MiB for the request) is answered 413, and the server goes on
// serving: it used to end the process, the writer copying the stream out in a destructor.
TEST_F(LocalApi, ARefusalInsideTheRewriteLeavesTheServerServing) {
  fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, R"({"email":"a@example.com"})"));
  fake.On(fake::Base::Api, "GET", "/user/*", fake::Answer::Json(200, "[]"));
  test_support::ScratchDir dir;
  const auto large = dir.Put("large.pdf", PdfWithImage(std::size_t{16} << 20));
  const auto small = dir.Put("small.pdf", test_support::OnePagePdf("<< /Title (Small) >>"));
  auto server = Start({"--request-document-bytes", "60M"});
  auto prepare = [this](const std::filesystem::path& document) {
    return Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "-H", "Expect:", "--data-binary",
                 "@" + document.string(), Url("/prepare")});
  };
  const Answer refused = prepare(large);
  EXPECT_EQ(refused.status, 413) << refused.body;
  EXPECT_EQ(refused.body,
            R"x({"message":"the request needs more memory than --request-document-bytes allows (60 MiB)"})x"
            "\n");
  EXPECT_EQ(prepare(small).status, 200);
  EXPECT_EQ(server->Err().find("terminate called"), std::string::npos) << server->Err();
}

// Through the built program: the identification's link comes under both keys the description
// names, and the request routes read a link given as "file" as well as under its own name.
TEST_F(LocalApi, IdentificationKeysAndTheFileAlias) {
  fake.On(fake::Base::Api, "POST", "/user/identity/verify",
          fake::Answer::Json(200, R"({"issuer":"other","verification_url":"https://verify.example/v"})"));
  fake.On(fake::Base::Api, "GET", "/docs/*", fake::Answer::Text(200, "not a document"));
  auto server = Start();
  Answer identity = Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                          R"({"email":"a@example.com"})", Url("/identity/create")});
  ASSERT_EQ(identity.status, 200) << identity.body;
  const auto answer = nlohmann::json::parse(identity.body);
  EXPECT_EQ(answer.value("identification_url", ""), "https://verify.example/v") << identity.body;
  EXPECT_EQ(answer.value("identification_uri", ""), "https://verify.example/v") << identity.body;

  const std::string link = fake.Url(fake::Base::Api) + "/docs/contract.pdf";
  Curl({"-G", "--data-urlencode", "file=" + link, Url("/request/file/status")});
  Curl({"-X", "POST", "--data-urlencode", "file=" + link, Url("/request/list")});
  // Both routes went for the document the link names.
  EXPECT_EQ(fake.Requests(fake::Base::Api, "GET", "/docs/contract.pdf").size(), 2u);
}

TEST_F(LocalApi, EachRequestBuildsItsServiceWithItsOwnCredentials) {
  auto server = Start();
  const std::string body = R"({"request_url":"https://app.example/sign?signatureRequestID=r1"})";
  Answer own =
      Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body, Url("/request/evidence")});
  Answer caller = Curl({"-X", "POST", "-H", "Content-Type: application/json", "-H", "Authorization: Bearer caller-T",
                        "--data-binary", body, Url("/request/evidence")});
  // The request has no evidence at the fake service; each caller's look-ups carry its own
  // credentials.
  for (const Answer* a : {&own, &caller}) {
    EXPECT_EQ(a->status, 404);
    EXPECT_EQ(a->body, "\"no evidence found\"\n");
  }
  std::vector<std::string> seen;
  for (const auto& r : fake.Journal()) seen.push_back(r.method + " " + r.target + " " + r.Header("Authorization"));
  const std::vector<std::string> want = {
      "GET /config server-key",      "GET /config server-key",      "GET /signature/request/r1 server-key",
      "GET /config Bearer caller-T", "GET /config Bearer caller-T", "GET /signature/request/r1 Bearer caller-T",
  };
  EXPECT_EQ(seen, want);

  ServeConfig(R"({"client_versions":{"minimum":{"norvanta-cli":">=99.0.0"}}})");
  Answer refused =
      Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body, Url("/request/evidence")});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "CLI version not supported");
}

// Prescription calls carry the caller's credential as the bearer-prefix rule gives it; a
// process view shows the signer token only inside the signing link.
TEST_F(LocalApi, PrescriptionCredentialsAndProcessViews) {
  ServeConfig(R"({"client_versions":{},"eprescription_storage":")" + fake.Url(fake::Base::Api) + R"("})");
  fake.On(fake::Base::Api, "POST", "/eprescription/revoke/*", fake::Answer::Status(200));
  fake.On(fake::Base::Api, "GET", "/signing-processes/p-1",
          fake::Answer::Json(200, R"({"process_id":"p-1","signature_requests":[{"id":"sr-1",)"
                                  R"("signer_token":"tok-9","app_domain":"https://app.example"}]})"));
  auto server = Start({}, {{"ENABLE_EPRESCRIPTION", "true"}});
  for (const auto& [sent, arrives] :
       std::vector<std::pair<std::string, std::string>>{{"Bearer epdg:T", "Bearer T"}, {"api-key-7", "api-key-7"}}) {
    fake.ClearJournal();
    Answer revoked = Curl({"-X", "POST", "-H", "Authorization: " + sent, Url("/ePrescription/revoke/rx-1")});
    EXPECT_EQ(revoked.status, 200) << revoked.body;
    auto calls = fake.Requests(fake::Base::Api, "POST", "/eprescription/revoke/rx-1");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Header("Authorization"), arrives);
  }
  Answer view = Curl({Url("/signing-process/p-1")});
  EXPECT_EQ(view.status, 200);
  EXPECT_EQ(view.body.find("signer_token"), std::string::npos) << view.body;
  EXPECT_NE(
      view.body.find(R"("signing_url":"https://app.example/sign?signatureRequestID=sr-1\u0026signerToken=tok-9")"),
      std::string::npos)
      << view.body;
}

// Sizes take K, M and G; a body past the body limit, or one whose document could never fit the
// whole memory budget (counted three times), is 413 and never reaches the service.
TEST_F(LocalApi, BodiesOverTheLimitAreRefusedUnread) {
  auto server = Start({"--max-body-bytes", "1K", "--document-memory", "2K", "--request-document-bytes", "1G"});
  struct Case {
    std::size_t size;
    bool refused;
  };
  for (const Case c : {Case{4096, true}, Case{1000, true}, Case{500, false}}) {
    SCOPED_TRACE(c.size);
    Answer answer = Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary",
                          std::string(c.size, ' '), Url("/request/evidence")});
    if (c.refused) {
      EXPECT_EQ(answer.status, 413) << answer.body;
    } else {
      EXPECT_NE(answer.status, 413) << answer.body;
      EXPECT_NE(answer.status, 503) << answer.body;
    }
  }
  EXPECT_TRUE(fake.Requests(fake::Base::Api).empty());
}

// A service answer is held once and decoded into what its records read, so a large member that
// no record reads takes no room: four callers of GET /user at once, whose answer carries one
// (about 3 MB), are each answered, with the account, or with 503 and when to come back where the
// room is taken at that moment.
TEST_F(LocalApi, ServiceAnswersTakeRoomForWhatTheirRecordsRead) {
  std::string answer = R"({"email":"a@example.com","junk":[)";
  for (int i = 0; i < 1000000; ++i) answer += i == 0 ? R"("")" : R"(,"")";
  answer += "]}";
  fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, answer));
  fake.On(fake::Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
  auto server = Start({"--document-memory", "8M"});
  std::vector<std::future<Answer>> callers;
  for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, [&] { return Curl({Url("/user")}); }));
  int served = 0;
  for (auto& caller : callers) {
    const Answer a = caller.get();
    if (a.status == 200) {
      ++served;
      EXPECT_EQ(nlohmann::json::parse(a.body).value("email", ""), "a@example.com") << a.body;
      continue;
    }
    EXPECT_EQ(a.status, 503) << a.headers << a.body;
    EXPECT_NE(a.headers.find("Retry-After: 5"), std::string::npos) << a.headers;
  }
  EXPECT_GE(served, 1);
}

// What an answer's records hold counts in the room as it is decoded: records that could never
// fit it end the request with 413, as a document would, before they are held.
TEST_F(LocalApi, AnAnswerWhoseRecordsCouldNeverFitTheRoomIs413) {
  std::string answer = R"({"email":"a@example.com","permissions":[)";
  for (int i = 0; i < 100000; ++i)
    answer += i == 0 ? R"("permission-to-do-a-thing")" : R"(,"permission-to-do-a-thing")";
  answer += "]}";
  fake.On(fake::Base::Api, "GET", "/user", fake::Answer::Json(200, answer));
  fake.On(fake::Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
  auto server = Start({"--document-memory", "8M"});
  const Answer refused = Curl({Url("/user")});
  EXPECT_EQ(refused.status, 413) << refused.headers << refused.body;
}

// Callers that give up on a slow request free what it held: its connection slot, its thread and
// its call to the service. With three slots, six callers that leave in turn all reach the
// service, and the reference page is served after them.
TEST_F(LocalApi, CallersThatLeaveFreeTheirConnections) {
  fake::Answer slow = fake::Answer::Json(200, R"({"email":"late@example.com"})");
  slow.delay = std::chrono::seconds(60);
  fake.On(fake::Base::Api, "GET", "/user", {slow});
  auto server = Start({"--max-connections", "3"});
  for (std::size_t i = 1; i <= 6; ++i) {
    SCOPED_TRACE(i);
    // A caller that leaves once its request waits on the service.
    Poco::Net::StreamSocket caller(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(port))));
    const std::string request = "GET /user HTTP/1.1\r\nHost: x\r\n\r\n";
    caller.sendBytes(request.data(), static_cast<int>(request.size()));
    for (int n = 0; n < 12000 && fake.Requests(fake::Base::Api, "GET", "/user").size() < i; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(fake.Requests(fake::Base::Api, "GET", "/user").size(), i) << "the request never reached the service";
    caller.close();
  }
  int status = 0;
  for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
    status = Curl({Url("/openapi.yaml")}).status;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(status, 200);
}

// A caller that leaves a verification while the service is slow to answer one of its calls
// cancels the verification; what that cancellation makes fail is logged, but never as an error.
TEST_F(LocalApi, CallersThatLeaveAVerificationLeaveNoErrorRecords) {
  fake::Answer slow = fake::Answer::Json(200, "{}");
  slow.delay = std::chrono::seconds(60);
  struct Case {
    const char* name;
    const char* slow_path;    // the call the callers leave during
    const char* last_record;  // the road's last failure record, once per failed step
    std::size_t per_caller;   // how many times it is logged for each caller
  } cases[] = {
      {"the service's configuration", "/config", "Unable to init getCmdService", 1},
      // Both verifiers of the chain fail: the claim path and the legacy record.
      {"the file's verification record", "/file/*/verify", "unable to get verification result", 2},
  };
  const std::string pdf = test_support::OnePagePdf("<< /Title (Contract) >>");
  const std::string request = "POST /verify HTTP/1.1\r\nHost: x\r\nContent-Type: application/pdf\r\nContent-Length: " +
                              std::to_string(pdf.size()) + "\r\n\r\n" + pdf;
  constexpr std::size_t kCallers = 3;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearRoutes();
    fake.ClearJournal();
    ServeConfig();
    // Info records too: the road's last record shows that the departure has been dealt with.
    auto server = Start({"-vv"});
    fake.On(fake::Base::Api, "GET", c.slow_path, slow);
    for (std::size_t i = 1; i <= kCallers; ++i) {
      Poco::Net::StreamSocket caller(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(port))));
      caller.sendBytes(request.data(), static_cast<int>(request.size()));
      ASSERT_TRUE(test_support::Eventually([&] {
        return fake.Requests(fake::Base::Api, "GET", c.slow_path).size() >= i;
      })) << "the request never reached the service: "
          << server->Err();
      caller.close();
    }
    auto count = [](const std::string& text, const std::string& needle) {
      std::size_t n = 0;
      for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
      return n;
    };
    const std::string marker = std::string("msg=\"") + c.last_record + "\"";
    EXPECT_TRUE(test_support::Eventually([&] { return count(server->Err(), marker) >= kCallers * c.per_caller; }))
        << server->Err();
    // The records are all written once the server has ended.
    server->Interrupt(SIGTERM);
    const std::string log = server->Err();
    EXPECT_EQ(log.find("level=ERROR"), std::string::npos) << log;
  }
}

// A log collector that does not answer (its POST /metric/logs held far past the run's time-out)
// holds the stop no longer than its bound: the last batch gets what is left of it, the process
// ends with status 0, and its last record says how many records were not shipped, with no send
// failure reported. Before, the stop waited for the send's time-out (60 s) and then reported it.
TEST_F(LocalApi, ALogCollectorThatDoesNotAnswerHoldsNoStop) {
  fake::Answer held = fake::Answer::Status(200);
  held.delay = std::chrono::minutes(2);
  fake.On(fake::Base::Api, "POST", "/metric/logs", held);
  auto server = Start({"--remote-logging", "--remote-logging-batch-size", "1"});
  // The server's first records are being sent: its worker now waits on the collector.
  ASSERT_TRUE(test_support::Eventually([&] { return !fake.Requests(fake::Base::Api, "POST", "/metric/logs").empty(); }))
      << server->Err();
  ASSERT_EQ(::kill(server->Pid(), SIGTERM), 0);
  int status = -1;
  // Bounded only so that a server that never ends cannot hold the suite.
  EXPECT_TRUE(test_support::Eventually([&] { return !server->Running(&status); })) << "still running";
  EXPECT_EQ(status, 0);
  const std::string log = server->Err();
  EXPECT_NE(log.find("level=WARN msg=\"Logs not shipped on exit\" records="), std::string::npos) << log;
  EXPECT_EQ(log.find("Unable to send logs"), std::string::npos) << log;
}

// A request refused for its framing (in its header or in its chunked body) or for its size (a
// body past --max-body-bytes, or one whose documents could never fit --request-document-bytes,
// announced or found while it is read) is answered with a traceparent (the caller's where it sent
// a valid one, else a new trace), and exactly one record "Request refused for its framing"
// carries the trace of that answer, with the limit of a refusal for size; a refusal is no failure
// of the server, so nothing is recorded as an error. A chunked body past the limit is answered 413
// on every route, also one that reads its body itself (those used to answer 400, a body they
// could not read or decode). Before, the framing records had no trace, and a body past a limit
// left no record at all.
TEST_F(LocalApi, ARequestRefusedForItsFramingIsRecordedWithItsAnswersTrace) {
  struct Case {
    std::string name;
    std::string head;  // the request line and fields, without the traceparent and the blank line
    std::string body;
    bool caller_trace;
    int status;
    std::string limit;  // the record's limit; "" for none
  };
  const std::string coded = "POST /register HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n";
  // A chunked body to `target`, of the content type the route reads.
  auto chunked_to = [](const std::string& target, const std::string& type) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n";
  };
  const std::string chunked = chunked_to("/register", "application/pdf");
  auto announced = [](std::size_t size) {
    return "POST /register HTTP/1.1\r\nHost: x\r\nContent-Type: application/pdf\r\nContent-Length: " +
           std::to_string(size) + "\r\n";
  };
  auto in_chunks = [](std::size_t size) {
    std::string body;
    for (std::size_t sent = 0; sent < size; sent += 64 * 1024) {
      const std::size_t piece = std::min<std::size_t>(64 * 1024, size - sent);
      body += fmt::format("{:x}\r\n", piece) + std::string(piece, 'a') + "\r\n";
    }
    return body + "0\r\n\r\n";
  };
  const std::string small_body(4096, 'a');
  const std::string large_body(1536 * 1024, 'a');  // three copies are past 3 MiB
  // One server per set of limits: a chunked body is refused by the first limit it passes.
  const std::vector<std::pair<std::vector<std::string>, std::vector<Case>>> servers = {
      {{"--max-body-bytes", "1K"},
       {
           {"a transfer coding whose last is not chunked", coded, "", false, 400, ""},
           {"the same with the caller's trace", coded, "", true, 400, ""},
           {"a chunk size that is no number", chunked, "zz\r\n", false, 400, ""},
           {"the same with the caller's trace", chunked, "zz\r\n", true, 400, ""},
           {"an announced body past the body limit", announced(small_body.size()), small_body, false, 413, "1024"},
           {"the same with the caller's trace", announced(small_body.size()), small_body, true, 413, "1024"},
           {"a chunked body past the body limit", chunked, in_chunks(small_body.size()), false, 413, "1024"},
           {"the same with the caller's trace", chunked, in_chunks(small_body.size()), true, 413, "1024"},
           // Routes that read their body themselves, and used to answer a failed read as a body
           // they could not read or decode (400).
           {"the same to /identity/create", chunked_to("/identity/create", "application/json"),
            in_chunks(small_body.size()), false, 413, "1024"},
           {"the same to /request/file/add, a list of links", chunked_to("/request/file/add", "application/json"),
            in_chunks(small_body.size()), false, 413, "1024"},
           {"the same to /request/file/add, a document", chunked_to("/request/file/add", "application/pdf"),
            in_chunks(small_body.size()), false, 413, "1024"},
           {"the same to /signing-process/create", chunked_to("/signing-process/create", "application/json"),
            in_chunks(small_body.size()), false, 413, "1024"},
           {"the same to /request/edit",
            chunked_to("/request/edit?email=a%40example.com&new-name=Bea", "application/pdf"),
            in_chunks(small_body.size()), false, 413, "1024"},
       }},
      {{"--request-document-bytes", "3M"},
       {
           {"an announced body past the documents' limit", announced(large_body.size()), large_body, false, 413,
            "3145728"},
           {"the same with the caller's trace", announced(large_body.size()), large_body, true, 413, "3145728"},
           {"a chunked body past the documents' limit", chunked, in_chunks(large_body.size()), false, 413, "3145728"},
           {"the same with the caller's trace", chunked, in_chunks(large_body.size()), true, 413, "3145728"},
       }},
  };
  const std::string record = "msg=\"Request refused for its framing\"";
  int callers = 0;
  for (const auto& [flags, cases] : servers) {
    auto server = Start(flags);
    std::vector<std::string> traces;  // each case's answer's
    for (const Case& c : cases) {
      SCOPED_TRACE(flags[0] + ": " + c.name);
      // A trace of its own for every caller that sends one, so that each record is told apart.
      const std::string theirs = fmt::format("0af7651916cd43dd8448eb211c80{:04x}", ++callers);
      const std::string request =
          c.head + (c.caller_trace ? "traceparent: 00-" + theirs + "-b7ad6b7169203331-01\r\n" : "") + "\r\n" + c.body;
      Poco::Net::StreamSocket caller(Poco::Net::SocketAddress::IPv4);
      caller.setReceiveTimeout(Poco::Timespan(300, 0));
      caller.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(std::stoi(port))));
      try {
        caller.sendBytes(request.data(), static_cast<int>(request.size()));
      } catch (const Poco::Exception&) {
        // Refused before all of it was sent: the answer waits in the socket.
      }
      std::string answer;
      char piece[4096];
      for (int got;
           answer.find("\r\n\r\n") == std::string::npos && (got = caller.receiveBytes(piece, sizeof piece)) > 0;) {
        answer.append(piece, static_cast<std::size_t>(got));
      }
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << answer;
      const std::size_t field = answer.find("\r\ntraceparent: 00-");
      ASSERT_NE(field, std::string::npos) << answer;
      traces.push_back(answer.substr(field + 18, 32));
      if (c.caller_trace) {
        EXPECT_EQ(traces.back(), theirs);
      }
    }
    // Every record is written once the server has ended.
    server->Interrupt(SIGTERM);
    const std::string log = server->Err();
    EXPECT_EQ(log.find("level=ERROR"), std::string::npos) << log;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(flags[0] + ": " + c.name);
      std::vector<std::string> lines;
      for (std::size_t at = log.find(record); at != std::string::npos; at = log.find(record, at + 1)) {
        const std::size_t begin = log.rfind('\n', at) + 1;
        const std::string line = log.substr(begin, log.find('\n', at) - begin);
        if (line.find(" trace_id=" + traces[i]) != std::string::npos) lines.push_back(line);
      }
      ASSERT_EQ(lines.size(), 1u) << "the records with the answer's trace " << traces[i] << ":\n"
                                  << fmt::format("{}", fmt::join(lines, "\n")) << "\nthe log:\n"
                                  << log;
      const std::string& line = lines.front();
      EXPECT_NE(line.find("level=WARN "), std::string::npos) << line;
      EXPECT_NE(line.find(" reason="), std::string::npos) << line;
      if (c.limit.empty()) {
        EXPECT_EQ(line.find(" limit="), std::string::npos) << line;
      } else {
        EXPECT_NE(line.find(" limit=" + c.limit + " "), std::string::npos) << line;
      }
    }
  }
}

// A value that would leave the server answering no request, or refusing every body or every
// document, is refused at start with the reason, before anything listens.
TEST_F(LocalApi, SettingsThatLeaveTheServerAnsweringNothingAreRefusedAtStart) {
  struct Case {
    std::string flag, value, reason;
  };
  const std::vector<Case> cases = {
      {"--max-connections", "0", "0 would leave the server answering no request"},
      {"--max-body-bytes", "0", "0 would refuse every request body"},
      {"--max-body-bytes", "0K", "0 would refuse every request body"},
      {"--request-document-bytes", "0", "0 would refuse every document"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag + " " + c.value);
    Ran ran = RunProgram(kUxm, {"server", "-p", "0", c.flag, c.value, "--api", fake.Url(fake::Base::Api)}, {}, scratch);
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.err.find("invalid argument \"" + c.value + "\" for \"" + c.flag + "\" flag: " + c.reason),
              std::string::npos)
        << ran.err;
  }
  // The least values that answer are taken.
  auto server = Start({"--max-connections", "1", "--max-body-bytes", "1", "--request-document-bytes", "1"});
  EXPECT_EQ(Curl({Url("/openapi.yaml")}).status, 200);
}

TEST_F(LocalApi, APortInUseEndsTheCommandWithStatusOne) {
  auto first = Start();
  Ran second = RunProgram(kUxm, {"server", "-p", port, "--api", fake.Url(fake::Base::Api)}, {}, scratch);
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.out.find("listen tcp :" + port), std::string::npos) << second.out << second.err;
  EXPECT_NE(second.err.find("Unexpected server error"), std::string::npos) << second.err;
  EXPECT_TRUE(first->Running()) << "the first server goes on";
}

}  // namespace
}  // namespace norvanta::e2e
