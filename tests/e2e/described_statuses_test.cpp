// The served description lists every status the routes answer when the service refuses or fails:
// through the built program, every operation the description names is called while the service
// answers every call but the account's with one status after another (409, 422, 429, 500, 502,
// 503), and once its account's calls as well. Each answer must be one the description lists for
// its operation (Curl of local_api.hpp checks it against the description the server served).
// Where a route passes the service's status on, the service's Retry-After goes with it. Eight
// routes passed the service's status on without their description saying so.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/local_api.hpp"
#include "e2e/uxm_test.hpp"
#include "fake/fake_archive.hpp"
#include "fake/fake_service.hpp"
#include "fake/fake_signature_requests.hpp"
#include "platform/urls/url.hpp"
#include "support/fake_user.hpp"
#include "support/one_page_pdf.hpp"

namespace norvanta::e2e::described_statuses {
namespace {

using fake::Base;
using Json = nlohmann::ordered_json;

const std::string kAppDomain = "https://app.example";
const std::string kDocumentKey = "4d6f726e696e6720636f6666656520616e6420612073696e676c6520636f6e74";
// The service's word on when to come back, told apart from the server's own (5).
const std::string kServiceRetryAfter = "7";

class DescribedStatuses : public UxmTest {
 protected:
  DescribedStatuses() : archive(fake), requests(fake, kAppDomain) {
    env = archive.ConfiguredBases();
    ServeAccount();
  }
  void ServeAccount() {
    fake.On(Base::Api, "GET", "/user", fake::Answer::Json(200, test_support::FakeUserJson(fake, true)));
    fake.On(Base::Api, "GET", "/user/identity", fake::Answer::Json(200, "[]"));
  }
  std::string Put(const std::string& name, const std::string& bytes) const {
    const auto path = scratch.dir() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fake::FakeArchive archive;
  fake::FakeSignatureRequests requests;
};

// The operation's path with each parameter filled in.
std::string Filled(const std::string& pattern) {
  std::string out;
  for (std::size_t at = 0; at < pattern.size();) {
    const std::size_t end = std::min(pattern.find('/', at + 1), pattern.size());
    out += pattern[at + 1] == ':' ? "/p1" : pattern.substr(at, end - at);
    at = end;
  }
  return out;
}

TEST_F(DescribedStatuses, EveryStatusAServiceFailureBringsIsDescribed) {
  LocalApiServer server(kUxm, {"--api", fake.Url(Base::Api), "--api-key", "server-key"}, env, scratch);
  ASSERT_TRUE(server.Ready());
  ASSERT_FALSE(ServedDescription().operations.empty());

  // What the routes are given: a prepared document in the archive with its link, and a signature
  // request for it with its link, both made while the service answers.
  const std::string contract = Put("contract.pdf", test_support::OnePagePdf("<< /Title (Contract) >>"));
  const Answer prepared = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + contract,
                                server.Url("/prepare?scope=sign&vellumark=true&encryption-key=" + kDocumentKey)});
  ASSERT_EQ(prepared.status, 200) << prepared.body;
  const std::string document = Put("prepared.pdf", prepared.body);
  const std::string document_link = HeaderValue(prepared, "Location");
  const Answer created = Curl({"-X", "POST", "-H", "Content-Type: application/pdf", "--data-binary", "@" + document,
                               server.Url("/request?no-prepare=true&email=ann%40example.com&first-name=Ann&last-name="
                                          "Lee&encryption-key=" +
                                          kDocumentKey)});
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string request_link = Json::parse(created.body)["request_url"];
  const std::string json_body =
      Put("body.json", Json{{"url", document_link},
                            {"name", "Board"},
                            {"email", "ann@example.com"},
                            {"files", Json::array({Json{{"url", document_link}, {"name", "contract.pdf"}}})}}
                           .dump());
  // Every query value a route asks for, given to each: the others leave it alone.
  const std::vector<std::string> query = {"email=ann@example.com",       "request_url=" + request_link,
                                          "request-url=" + request_link, "file_url=" + document_link,
                                          "file=" + document_link,       "mobile-number=+41790000000"};
  // The bodies a POST is sent with: the document, a JSON record, a form.
  const std::vector<std::vector<std::string>> bodies = {
      {"-H", "Content-Type: application/pdf", "--data-binary", "@" + document},
      {"-H", "Content-Type: application/json", "--data-binary", "@" + json_body},
      {"--data-urlencode", "url=" + document_link, "--data-urlencode", "file=" + document_link}};

  struct Round {
    int status;
    bool account_served;
  };
  const Round rounds[] = {{409, true}, {422, true}, {429, true}, {500, true}, {502, true}, {503, true}, {503, false}};
  for (const auto& [status, account_served] : rounds) {
    SCOPED_TRACE(std::to_string(status) + (account_served ? ", the account served" : ", the account refused too"));
    fake::Answer refusal = fake::Answer::Json(status, R"({"message":"refused"})");
    const bool comes_back = status == 429 || status == 503;
    if (comes_back) refusal.headers.push_back({"Retry-After", kServiceRetryAfter});
    fake.On(Base::Api, "*", "*", refusal);
    ServeConfig();
    if (account_served) ServeAccount();
    for (const auto& [operation, responses] : ServedDescription().operations) {
      const std::string method = operation.substr(0, operation.find(' '));
      const std::string path = Filled(operation.substr(operation.find(' ') + 1));
      for (const auto& body : method == "GET" ? std::vector<std::vector<std::string>>{{}} : bodies) {
        std::vector<std::string> args = {"-X", method};
        args.insert(args.end(), body.begin(), body.end());
        // Query values go with the address (-G would make a form body the query).
        std::string url = server.Url(path) + "?";
        for (const std::string& pair : query) {
          const std::size_t eq = pair.find('=');
          url += pair.substr(0, eq + 1) + urls::QueryEscape(pair.substr(eq + 1)) + "&";
        }
        args.push_back(url);
        const Answer answer = Curl(args);
        ASSERT_NE(answer.status, 0) << operation << ": " << answer.body;
        // The service's own refusal passed on carries the service's Retry-After.
        if (comes_back && answer.status == status && answer.body.find("\"error_code\"") != std::string::npos) {
          EXPECT_EQ(HeaderValue(answer, "Retry-After"), kServiceRetryAfter) << operation << "\n" << answer.headers;
        }
      }
    }
  }
}

}  // namespace
}  // namespace norvanta::e2e::described_statuses
