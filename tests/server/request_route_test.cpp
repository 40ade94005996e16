// POST /request/create through the real route table against the fake service: what the query
// hands on to the request (the signature card, the document key, the exactly-true flags) and the
// statuses of its refusals.
#include <gtest/gtest.h>

#include <sstream>

#include "pdf/crypt/archive_cipher.hpp"
#include "platform/urls/url.hpp"
#include "server/route_fixture.hpp"
#include "support/external_tool.hpp"
#include "support/log_capture.hpp"

namespace norvanta::server_test {
namespace {

using fake::Answer;
using fake::Base;

const std::string kKey(64, '7');

class RequestRoute : public LocalApiRoutes {
 protected:
  CurlRun Create(const std::string& query, const std::string& body = "") {
    return Call("POST", "/request/create?email=signer%40example.com&encryption-key=" + kKey + query,
                {"Content-Type: application/pdf"}, body.empty() ? SmallPdf() : body);
  }

  // The documents the request stored, opened with the given key.
  std::vector<std::string> Stored() const {
    std::vector<std::string> out;
    for (const auto& r : fake.Journal()) {
      if ((r.method == "PUT" || r.method == "POST") &&
          (r.Path().find("/bucket/") != std::string::npos || r.Path().starts_with("/storage"))) {
        std::istringstream sealed(r.body);
        auto opened = pdf::crypt::DecryptFile(Context(), sealed, kKey, "", "");
        EXPECT_TRUE(opened) << opened.error().Text();
        if (opened) out.push_back(*opened);
      }
    }
    return out;
  }
};

// The signature card loses only its insignificant white space: numbers and escapes stay as the
// caller wrote them.
TEST_F(RequestRoute, TheSignatureCardKeepsItsTokens) {
  const std::string card = "{ \"name\" : \"Ann\",\n \"size\": 1.50, \"big\": 1e2, \"accent\": \"\\u00e9\" }";
  CurlRun run = Create("&signature-card=" + urls::QueryEscape(card));
  ASSERT_EQ(run.status, 200) << run.body;
  ASSERT_EQ(requests.Created().size(), 1u);
  EXPECT_EQ(requests.Created()[0]["signature_card_template"],
            R"({"name":"Ann","size":1.50,"big":1e2,"accent":"\u00e9"})")
      << requests.Created()[0].dump();

  CurlRun broken = Create("&signature-card=" + urls::QueryEscape("{\"name\":"));
  EXPECT_EQ(broken.status, 400);
  EXPECT_TRUE(broken.body.starts_with("failed to parse signature-card JSON: ")) << broken.body;
}

// Numbers that are no finite value (NaN, the infinities) are numbers to the position's reader,
// as on the command line: the position cannot be written, is dropped with an error record, and
// the request goes on. A QR placement of such numbers is the engine's to refuse, never an empty
// 400.
TEST_F(RequestRoute, NumbersThatAreNoFiniteValueDropThePositionAndTheRequestGoesOn) {
  test_support::LogCapture log;
  struct Case {
    const char* query;
    bool position;  // the document keeps a signature position
  };
  for (const Case& c : {Case{"&page=1&px=5", true}, Case{"&page=1&px=NaN", false},
                        Case{"&page=1&position-y=Inf", false}, Case{"&height=-Infinity", false}}) {
    SCOPED_TRACE(c.query);
    const std::size_t before = requests.Created().size();
    CurlRun run = Create(c.query);
    ASSERT_EQ(run.status, 200) << run.body;
    ASSERT_EQ(requests.Created().size(), before + 1);
    const std::string created = requests.Created().back().dump();
    EXPECT_EQ(created.find("\"signature_position\"") != std::string::npos, c.position) << created;
  }
  EXPECT_NE(log.Text().find("level=ERROR msg=\"Marshalling signature position\""), std::string::npos) << log.Text();

  CurlRun qr = Create("&vellumark=true&additional-page=false&qr-llx=NaN&qr-lly=1&qr-height=50&qr-page=1");
  EXPECT_NE(qr.status, 200);
  EXPECT_EQ(qr.body.find("missing or incorrect required parameter"), std::string::npos) << qr.body;
  EXPECT_NE(qr.body.find("finite numbers"), std::string::npos) << qr.body;
}

// A sign order that is no integer is named in the system's quoting.
TEST_F(RequestRoute, AMalformedSignOrderIsQuoted) {
  CurlRun run = Create("&sign-order=" + urls::QueryEscape("a\"b"));
  EXPECT_EQ(run.status, 400);
  EXPECT_EQ(run.body, "bad value \"a\\\"b\" for query parameter 'sign-order': must be an integer") << run.body;
  EXPECT_TRUE(requests.Created().empty());
}

// The document key given in the query is the one the stored documents are sealed with.
TEST_F(RequestRoute, AGivenEncryptionKeyIsUsedUnchanged) {
  CurlRun run = Create("");
  ASSERT_EQ(run.status, 200) << run.body;
  auto stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_TRUE(stored[0].starts_with("%PDF-"));
}

// The preparing switches count only for their exact lower-case text, as on the document routes:
// the stored document shows the signature page and the PDF/A conversion.
TEST_F(RequestRoute, PreparingSwitchesCountOnlyForTheirExactText) {
  test_support::ScratchDir dir;
  struct Case {
    std::string query;
    int pages;
    bool pdfa;
  };
  for (const Case& c :
       {Case{"", 2, false}, Case{"&additional-page=false", 1, false}, Case{"&additional-page=False", 2, false},
        Case{"&pdf-a=true&no-gs=true", 2, true}, Case{"&pdf-a=True&no-gs=true", 2, false}}) {
    SCOPED_TRACE(c.query);
    fake.ClearJournal();
    CurlRun run = Create(c.query);
    ASSERT_EQ(run.status, 200) << run.body;
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    const std::string path = dir.Put("stored.pdf", stored[0]).string();
    auto pages = test_support::RunTool({"qpdf", "--show-npages", path});
    EXPECT_EQ(pages.output, std::to_string(c.pages) + "\n");
    auto meta = test_support::RunTool({"pdfinfo", "-meta", path});
    EXPECT_EQ(meta.output.find("pdfaid:part") != std::string::npos, c.pdfa) << meta.output;
  }
}

// Each flag reads as its route says: "no-prepare" is true in any case, "with-password" only for
// the exact text "true".
TEST_F(RequestRoute, FlagsReadAsTheRouteSays) {
  struct Case {
    std::string query;
    int status;
    bool password;  // the answer carries a password
  };
  for (const Case& c : {Case{"&no-prepare=True", 400, false}, Case{"&no-prepare=yes", 200, false},
                        Case{"&with-password=True", 200, false}, Case{"&with-password=true", 200, true}}) {
    SCOPED_TRACE(c.query);
    CurlRun run = Create(c.query);
    EXPECT_EQ(run.status, c.status) << run.body;
    if (c.status == 400) {
      // An unprepared document with no-prepare is the caller's to mend.
      EXPECT_NE(run.body.find("unprocessed_file"), std::string::npos) << run.body;
      continue;
    }
    const auto answer = nlohmann::json::parse(run.body, nullptr, false);
    EXPECT_EQ(!answer.value("password", "").empty(), c.password) << run.body;
  }
}

// The service's refusal of the caller's credentials is the caller's 401.
TEST_F(RequestRoute, TheServicesUnauthorizedIsTheCallers) {
  fake.On(Base::Api, "GET", "/user", Answer::Json(401, R"({"message":"unauthorized"})"));
  CurlRun run = Create("");
  EXPECT_EQ(run.status, 401) << run.body;
  EXPECT_TRUE(requests.Created().empty());
}

}  // namespace
}  // namespace norvanta::server_test
