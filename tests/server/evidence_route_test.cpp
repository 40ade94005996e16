// POST /request/evidence over a real listener: binding, the two kinds of links, the status of a
// failed download, and an archive that breaks off while it is streamed.
#include <gtest/gtest.h>

#include <mutex>

#include "fake/fake_service.hpp"
#include "server/routes/evidence.hpp"
#include "server/server_test_support.hpp"
#include "server/service_factory.hpp"
#include "support/far_deadline.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;

// The fixture runs the evidence route behind a real server, with stub downloads in place of the
// real ones and a fake API that answers the configuration fetch. Each test posts a JSON body with
// curl; the route picks a download by the link, and the stub writes down its call before it
// answers. Tests then compare the status and body curl saw with the calls recorded. Special words
// in a link, such as "broken" or a final "none", make a stub fail in a chosen way.
const Err kNoEvidence = Err::New("no evidence found");

// Gives `head`, then fails.
class BreakingArchive final : public api::ReadCloser {
 public:
  // The first call hands over at most 65536 bytes, fewer if the buffer is smaller, and the next
  // one fails. It never reports a normal end, so a reader cannot mistake the break for the end of
  // the archive.
  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    if (sent_) return Fail("evidence store went away");
    sent_ = true;
    const std::string head(64 * 1024, 'P');
    const std::size_t n = std::min(size, head.size());
    head.copy(buffer, n);
    return n;
  }
  Status Close() override { return {}; }

 private:
  bool sent_ = false;
};

class EvidenceRoute : public ::testing::Test {
 protected:
  EvidenceRoute() : fake({Base::Api}) {
    // With no minimum version in the answer the client is accepted, so the tests get as far as the
    // downloads. The refusal test registers a stricter answer for the same path.
    fake.On(Base::Api, "GET", "/config", Answer::Json(200, R"({"client_versions":{}})"));
    operations::RunSettings settings;
    settings.Timeout = test_support::kFarDeadline;
    settings.ActiveConfig.ApiURL = fake.Url(Base::Api);
    auto factory = server::ServiceFactory::New(settings);
    // A constructor cannot use ASSERT_TRUE, which returns from the enclosing function with a value
    // expression.
    EXPECT_TRUE(factory);

    server::EvidenceDownloads downloads;
    // A link counts as one-shot when its query has a non-empty process_id: "start?process_id=p1"
    // does, "sign?signatureRequestID=r1" does not. A link that cannot be parsed, such as one with
    // "%zz", fails here, before a download is chosen.
    downloads.IsOneShotURL = [](const operations::Service&, std::string_view link) -> Result<bool> {
      auto url = urls::ParseURL(link);
      if (!url) return Fail(url.error());
      return !url->Query().Get("process_id").empty();
    };
    downloads.DownloadOneShotEvidences = [this](const operations::Service&, const Context&,
                                                std::string_view link) -> Result<std::unique_ptr<api::ReadCloser>> {
      // Recorded before the outcome is chosen, so failing downloads show up in Calls() too.
      Record("oneshot " + std::string(link));
      if (link.find("broken") != std::string_view::npos) return std::unique_ptr<api::ReadCloser>(new BreakingArchive);
      return api::NewBytesReadCloser("PK-oneshot");
    };
    downloads.DownloadEvidences =
        [this](const operations::Service&, const Context&,
               const api::DownloadEvidenceRequest& r) -> Result<std::unique_ptr<api::ReadCloser>> {
      Record("request " + r.SignatureRequestURL + (r.AllIdentities ? " all" : " first"));
      // The sentinel is wrapped, so the route has to recognise it through the added context to
      // answer 404. The plain failure on the next line does not match it and ends as 500.
      if (r.SignatureRequestURL.ends_with("none")) return Fail(Err::Wrap("fetch identities", kNoEvidence));
      if (r.SignatureRequestURL.ends_with("fails")) return Fail("Unable to fetch identities");
      return api::NewBytesReadCloser("PK-request");
    };
    downloads.IsNoEvidenceFound = [](const Err& err) { return errors::Is(err, kNoEvidence); };

    server::Router router;
    router.Add("POST", "/request/evidence", server::evidenceSignatureRequest(*factory, downloads));
    server = std::make_unique<TestServer>(std::move(router));
  }
  void Record(std::string call) {
    // Handlers run on the server's side while the test reads the list, so both go through the
    // mutex; Calls() returns a copy that stays valid after the lock is released.
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  CurlRun Post(const std::string& body) {
    // curl's --data-binary keeps the body as given, but reads a file if the text starts with "@",
    // so test bodies must not begin with that.
    return Curl({"-X", "POST", "-H", "Content-Type: application/json", "--data-binary", body,
                 server->Url("/request/evidence")});
  }

  // The record of calls outlives the server whose handlers write it.
  std::mutex mu;
  std::vector<std::string> calls;
  fake::FakeService fake;
  // Members are destroyed in reverse order, so the server goes first, while the fake it fetches
  // its configuration from still exists. Keep it last.
  std::unique_ptr<TestServer> server;
};

// Three posts, sent one after the other, give a fixed order of calls. Leaving out "all" must reach
// the download as false, recorded as " first", and the fragment "#key" must arrive with the link.
TEST_F(EvidenceRoute, EachKindOfLinkGoesToItsDownloadAndStreamsAZip) {
  CurlRun oneshot = Post(R"({"request_url":"https://os.example/start?process_id=p1#key","all":true})");
  ASSERT_EQ(oneshot.exit, 0) << oneshot.errors;
  EXPECT_EQ(oneshot.status, 200);
  // The comparison is exact, trailing space included.
  EXPECT_EQ(oneshot.Header("Content-Type"), "application/zip ");
  EXPECT_EQ(oneshot.body, "PK-oneshot");

  CurlRun request = Post(R"({"request_url":"https://app.example/sign?signatureRequestID=r1#key","all":true})");
  EXPECT_EQ(request.status, 200);
  EXPECT_EQ(request.body, "PK-request");
  CurlRun first = Post(R"({"request_url":"https://app.example/sign?signatureRequestID=r1#key"})");
  EXPECT_EQ(first.status, 200);

  const std::vector<std::string> expected = {"oneshot https://os.example/start?process_id=p1#key",
                                             "request https://app.example/sign?signatureRequestID=r1#key all",
                                             "request https://app.example/sign?signatureRequestID=r1#key first"};
  EXPECT_EQ(Calls(), expected);
  // One Service to decide, one to download: two configuration fetches per request.
  EXPECT_EQ(fake.Requests(Base::Api, "GET", "/config").size(), 6u);
}

TEST_F(EvidenceRoute, FailuresAreAnsweredAsJsonStrings) {
  struct Case {
    std::string body;
    int status;
    std::string answer;  // empty: any
  };
  // Positions count from 1. In "{not json" the "o" at byte 3 breaks the literal begun by "n"; the
  // second body has 28 bytes, so its missing quote is noticed at 29, one past the end.
  const std::vector<Case> cases = {
      // The decoder's failure in the program's words, without the text that was sent.
      {"{not json", 400,
       "\"invalid JSON: syntax error at byte 3 while parsing object key: invalid literal; expected string "
       "literal\"\n"},
      {R"({"request_url":"secret-token)", 400,
       "\"invalid JSON: syntax error at byte 29 while parsing value: invalid string: missing closing quote\"\n"},
      {R"({"request_url":"https://h/x%zz"})", 400, ""},
      {R"({"request_url":"https://app.example/r/none"})", 404, "\"fetch identities: no evidence found\"\n"},
      {R"({"request_url":"https://app.example/r/fails"})", 500, "\"Unable to fetch identities\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CurlRun run = Post(c.body);
    // An error status is still a complete HTTP exchange, so curl has to exit with 0 for these
    // answers as well.
    ASSERT_EQ(run.exit, 0) << run.errors;
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.Header("Content-Type"), "application/json");
    EXPECT_TRUE(run.body.starts_with("\"")) << run.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(run.body, c.answer);
    }
  }
}

TEST_F(EvidenceRoute, AVersionTheServiceRefusesIsAnsweredBeforeAnyDownload) {
  // This has to be registered before the post, since the configuration is fetched while the
  // request is handled. The refusal is expected as bare text, without the quotes of the JSON
  // answers above.
  fake.On(Base::Api, "GET", "/config",
          Answer::Json(200, R"({"client_versions":{"minimum":{"norvanta-cli":">=99.0.0"}}})"));
  CurlRun run = Post(R"({"request_url":"https://os.example/start?process_id=p1"})");
  EXPECT_EQ(run.status, 400);
  EXPECT_EQ(run.body, "CLI version not supported");
  EXPECT_TRUE(Calls().empty());
}

TEST_F(EvidenceRoute, AnArchiveThatBreaksOffMidwayIsNeverACompleteAnswer) {
  // Capture starts before the request so that the record of the break cannot be missed.
  LogCapture log;
  CurlRun run = Post(R"({"request_url":"https://os.example/start?process_id=broken"})");
  // Once streaming has begun the status can no longer be changed, so the break has to show in the
  // transfer itself: curl must exit with an error. The status is therefore not checked here.
  EXPECT_NE(run.exit, 0) << "curl took a broken archive for a complete one";
  // The record is written once the server has noticed the break, which may be after curl has.
  EXPECT_TRUE(log.WaitFor("Evidence archive broken off while it was sent")) << log.Text();
  // The server goes on.
  CurlRun next = Post(R"({"request_url":"https://os.example/start?process_id=p1"})");
  EXPECT_EQ(next.status, 200);
}

}  // namespace
}  // namespace norvanta::server_test
