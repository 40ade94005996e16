// The signature-request administration routes on success, through the real route table against
// the fake service: adding documents to a request, and listing a document's requests.
#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "pdf/crypt/archive_cipher.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/urls/url.hpp"
#include "server/route_fixture.hpp"
#include "support/external_tool.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;

std::string KeyOf(unsigned char fill) { return encoding::HexEncode(encoding::Bytes(32, fill)); }

class RequestAdminRoutes : public LocalApiRoutes {
 protected:
  struct Created {
    std::string request_url;  // the signing link with the request key
    std::string password;     // of a password-protected request
    std::string archived;     // the stored document's URL, without key
  };

  // A request for one signer over SmallPdf, its document archived under `key`.
  Created CreateRequest(const std::string& key, const std::string& extra_query = "") {
    CurlRun run = Call("POST", "/request?email=signer%40example.com&encryption-key=" + key + extra_query,
                       {"Content-Type: application/pdf"}, SmallPdf());
    EXPECT_EQ(run.status, 200) << run.body;
    if (run.status != 200) return {};
    OrderedJson answer = OrderedJson::parse(run.body);
    Created out;
    out.request_url = answer["request_url"];
    out.password = answer.value("password", "");
    std::string link = requests.Created().back()["signers"][0]["envelope_items"][0]["link"];
    out.archived = link.substr(0, link.find('#'));
    return out;
  }

  // The envelope item links of a request, each without its key.
  std::vector<std::pair<std::string, std::string>> Items(const std::string& id) const {
    std::vector<std::pair<std::string, std::string>> out;
    auto items = requests.EnvelopeItems(id);
    if (!items) return out;
    for (const auto& item : *items) {
      const std::string link = item.value("link", "");
      out.emplace_back(item.value("filename", ""), link.substr(0, link.find('#')));
    }
    return out;
  }

  // The document behind an archive link, opened with its document key ("" when it cannot be).
  std::string Archived(const std::string& link, const std::string& key) const {
    auto stored = archive.StoredForShortID(link.substr(link.rfind('/') + 1));
    if (!stored) {
      ADD_FAILURE() << "nothing stored for " << link;
      return {};
    }
    std::istringstream in(*stored);
    auto pdf = pdf::crypt::DecryptFile(Context(), in, key, "", "");
    if (!pdf) {
      ADD_FAILURE() << pdf.error().Text();
      return {};
    }
    return *pdf;
  }

  // The pages of the document behind an archive link.
  int ArchivedPages(const std::string& link, const std::string& key) const {
    test_support::ScratchDir dir;
    auto run = test_support::RunTool({"qpdf", "--show-npages", dir.Put("stored.pdf", Archived(link, key)).string()});
    EXPECT_EQ(run.status, 0) << run.errors;
    return std::atoi(run.output.c_str());
  }
};

// A PDF body is prepared under the query's document key, archived and added to the request;
// the signature page follows "additional-page" (kept unless it is false).
TEST_F(RequestAdminRoutes, AddFilesPreparesAndAddsAPdfBody) {
  const Created request = CreateRequest(KeyOf(0x11));
  struct Case {
    std::string query;
    int pages;
  };
  const std::vector<Case> cases = {{"", 2}, {"&additional-page=false", 1}, {"&additional-page=TRUE", 2}};
  unsigned char fill = 0x20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string key = KeyOf(++fill);
    const std::string name = "added-" + std::to_string(fill) + ".pdf";
    CurlRun run = Call("POST",
                       "/request/file/add?request-url=" + urls::QueryEscape(request.request_url) + "&filename=" + name +
                           "&encryption-key=" + key + c.query,
                       {"Content-Type: application/pdf"}, SmallPdf());
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.body, "");
    auto items = Items("sr-1");
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.back().first, name);
    EXPECT_EQ(ArchivedPages(items.back().second, key), c.pages);
  }
  EXPECT_EQ(Items("sr-1").size(), 1 + cases.size());
}

// A JSON body adds documents archived earlier by their links; a "password" member of the body
// replaces the query's, and a request key that does not open answers 500 without the cause.
TEST_F(RequestAdminRoutes, AddFilesTakesLinksAndThePasswordOfAJsonBody) {
  const Created request = CreateRequest(KeyOf(0x31), "&with-password=true");
  ASSERT_FALSE(request.password.empty());
  const Created other = CreateRequest(KeyOf(0x32));
  const std::string other_link =
      other.archived + "#" + encoding::Base64Encode(encoding::Bytes(32, 0x32), encoding::kURLEncoding);
  struct Case {
    std::string query_password;
    std::string body_password;  // "" leaves the member out
    int status;
  };
  const std::vector<Case> cases = {
      {request.password, "", 200},
      {"wrong", request.password, 200},
      {request.password, "wrong", 500},
  };
  std::size_t items = Items("sr-1").size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query_password + " / " + c.body_password);
    OrderedJson body = {{"files", {{{"name", "linked.pdf"}, {"url", other_link}}}}};
    if (!c.body_password.empty()) body["password"] = c.body_password;
    CurlRun run = Call("POST",
                       "/request/file/add?request-url=" + urls::QueryEscape(request.request_url) +
                           "&password=" + urls::QueryEscape(c.query_password),
                       {"Content-Type: application/json"}, body.dump());
    EXPECT_EQ(run.status, c.status) << run.body;
    if (c.status == 200) {
      EXPECT_EQ(run.body, "");
      ++items;
      ASSERT_EQ(Items("sr-1").size(), items);
      EXPECT_EQ(Items("sr-1").back(), std::make_pair(std::string("linked.pdf"), other.archived));
    } else {
      EXPECT_EQ(run.body, "\"Could not add new file to signature request\"\n");
      EXPECT_EQ(Items("sr-1").size(), items);
    }
  }
}

// The list of a document's requests, the document given by its link or uploaded, answered as
// the service's records.
TEST_F(RequestAdminRoutes, ListAnswersTheDocumentsRequests) {
  const std::string key = KeyOf(0x41);
  const Created request = CreateRequest(key);
  const std::string file_id = request.archived.substr(request.archived.rfind('/') + 1);
  const std::string listed =
      R"([{"id":"sr-1","signing_process_id":"sp-1","legal_weight":"SES","jurisdiction":"ZertES","cancelled":false,)"
      R"("signed":true,"signer":{"email":"signer@example.com"},"requester":{"email":"requester@example.com"},)"
      R"("message":"a < b & c","created_at":"2025-01-02T03:04:05Z"}])";
  fake.On(Base::Api, "GET", "/signature/" + file_id + "/request", Answer::Json(200, listed));

  test_support::ScratchDir dir;
  const std::string upload = dir.Put("doc.pdf", Archived(request.archived, key)).string();

  struct Case {
    std::string name;
    std::vector<std::string> form;  // curl arguments
  };
  const std::vector<Case> cases = {
      {"link", {"--data-urlencode", "url=" + request.archived + "#" + key}},
      {"upload", {"-F", "file=@" + upload + ";type=application/pdf"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.ClearJournal();
    std::vector<std::string> args = c.form;
    args.push_back(server->Url("/request/list"));
    CurlRun run = Curl(args);
    ASSERT_EQ(run.status, 200) << run.body;
    EXPECT_EQ(run.Header("Content-Type"), "application/json");
    EXPECT_EQ(run.body, R"([{"id":"sr-1","signing_process_id":"sp-1","legal_weight":"SES","jurisdiction":"ZertES",)"
                        R"("cancelled":false,"signed":true,"signer":{"email":"signer@example.com"},)"
                        R"("requester":{"email":"requester@example.com"},"message":"a \u003c b \u0026 c",)"
                        R"("created_at":"2025-01-02T03:04:05Z"}])"
                        "\n");
    EXPECT_EQ(fake.Requests(Base::Api, "GET", "/signature/" + file_id + "/request").size(), 1u);
  }
}

}  // namespace
}  // namespace norvanta::server_test
