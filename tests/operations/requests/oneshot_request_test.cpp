// One-shot requests against the fake service and its one-shot base.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "requests_test_support.hpp"

namespace norvanta::operations::requests_test {
namespace {

// Sends processed PDFs through OneShotRequest and compares what the fake one-shot service
// received, what the archive stored and which link came back. Options() gives the tests one
// complete signer, so they differ only in documents and credentials. A successful call archives
// the documents first and then posts a single process, whose start URL returns with the document
// key as its fragment. The refusal tests instead check the request journal to show that nothing
// was sent.
class OneShotTest : public RequestFixture {
 protected:
  // Name, MiddleNames and Domicile have no counterpart in the exact body compared below, so a
  // service that started sending them would fail that comparison.
  static OneShotRequestOptions Options() {
    OneShotRequestOptions o;
    o.Signer.Name = "Not Sent";
    o.Signer.FirstName = "Ada";
    o.Signer.MiddleNames = "Not Sent Either";
    o.Signer.LastName = "Lovelace";
    o.Signer.Email = "ada@example.com";
    o.Signer.MobilePhone = "+41790000000";
    o.Signer.Citizenship = "CH";
    o.Signer.Birthday = "1815-12-10";
    o.Signer.Gender = "female";
    o.Signer.Domicile = "London";
    o.WebhookURL = "https://hook.example";
    o.SuccessRedirectURL = "https://ok.example";
    o.FailureRedirectURL = "https://fail.example";
    o.Language = "de-CH";
    o.Reference = "ref-1";
    o.Jurisdiction = "zertes";
    o.LegalWeight = "qes";
    o.RequireAMLCompliance = true;
    return o;
  }
};

// Both documents are archived; the process covers the first, and the answer carries its key.
TEST_F(OneShotTest, ProcessForTheFirstDocument) {
  fake.On(Base::OneShot, "POST", "/process",
          Answer::Json(200, R"({"processID":"p-1","start_url":"https://oneshot.example/start/p-1"})"));
  struct Case {
    std::string position;
    Json want_position;
  };
  int n = 0;
  // The first position carries a legalWeight that must be dropped from the sent position. The
  // empty string must still produce a full position of zeros with an empty positioning, not a
  // missing one.
  for (const Case& c : std::vector<Case>{
           {R"({"pageNo":2,"llx":10.5,"lly":20,"height":40,"rotate":90,"positioning":"relative","legalWeight":"qes"})",
            Json{{"pageNo", 2},
                 {"llx", 10.5},
                 {"lly", 20},
                 {"height", 40},
                 {"rotate", 90},
                 {"positioning", "relative"}}},
           {"", Json{{"pageNo", 0}, {"llx", 0}, {"lly", 0}, {"height", 0}, {"rotate", 0}, {"positioning", ""}}}}) {
    SCOPED_TRACE(c.position);
    // The number gives each case its own document ids, because the archive keeps its contents
    // between cases and the count must grow by two each time.
    const std::string tag = std::to_string(++n);
    const std::string first = ProcessedPdf("first " + tag, "DocOneShot" + tag, KeyHex('\x71'));
    const std::string second = ProcessedPdf("second " + tag, "DocTwoShot" + tag, KeyHex('\x72'));
    RequestDocument a = ContentDocument(first, "ignored.pdf");
    a.SignaturePosition = c.position;
    // Content takes precedence over this URL: the expected body names the archive link of the
    // content. The filename given above is replaced by "document" as well.
    a.File.URL = "https://ignored.example/x#y";
    const std::size_t stored = archive.StoredCount();
    fake.ClearJournal();

    auto response = service.OneShotRequest(Context(), {a, ContentDocument(second, "b.pdf")}, {}, Options());
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->RequestURL, "https://oneshot.example/start/p-1#" + KeyHex('\x71'));
    EXPECT_EQ(archive.StoredCount(), stored + 2);

    auto calls = fake.Requests(Base::OneShot);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].target, "/process?name=qes-ident-oneshot-veltor");
    EXPECT_EQ(calls[0].Header("Accept-Language"), "de-CH");
    Json want = {{"reference", "ref-1"},
                 {"id_provider", "Veltor"},
                 {"require_aml_compliance", true},
                 {"redirect_success_url", "https://ok.example"},
                 {"redirect_failure_url", "https://fail.example"},
                 {"webhook_url", "https://hook.example"},
                 {"citizenship", "CH"},
                 {"date_of_birth", "1815-12-10"},
                 {"first_name", "Ada"},
                 {"last_name", "Lovelace"},
                 {"phone_number", "+41790000000"},
                 {"documents", Json::array({Json{{"filename", "document"},
                                                 {"url", ArchiveLink("DocOneShot" + tag)},
                                                 {"position", c.want_position}}})},
                 {"jurisdiction", "zertes"},
                 {"legal_weight", "qes"},
                 {"accept_language", "de-CH"},
                 {"gender", "female"},
                 {"email", "ada@example.com"}};
    // Comparing the dumps is stricter than comparing the values, since 20 and 20.0 are equal as
    // JSON numbers but print differently.
    EXPECT_EQ(Json::parse(calls[0].body).dump(2), want.dump(2));
  }
}

TEST_F(OneShotTest, DocumentsMustBeGivenAsContent) {
  RequestDocument linked;
  linked.File.URL = ArchiveLink("DocLinkOnly") + "#" + encoding::Base64Encode(encoding::Bytes(32, 1));
  // An empty list and a link that carries a full 32-byte key are both refused, so a readable key
  // does not make a linked document acceptable here.
  for (const std::vector<RequestDocument>& documents :
       {std::vector<RequestDocument>{}, std::vector<RequestDocument>{linked}}) {
    fake.ClearJournal();
    auto response = service.OneShotRequest(Context(), documents, {}, Options());
    EXPECT_FALSE(response);
    EXPECT_EQ(RequestCount(), 0u);
  }
}

// The one-shot credential's bearer comes from the identity server; when that fails nothing
// reaches the one-shot service.
TEST_F(OneShotTest, FailedIdentityServerStepSendsNothingFurther) {
  params.AuthHeader = "user|secret";
  // The fixture's service is not touched; the changed credential takes effect in a service built
  // after the change.
  auto built = NewService(Context(), config, params);
  ASSERT_TRUE(built) << built.error().Text();
  fake.On(Base::Identity, "POST", "/realms/*", Answer::Json(401, R"({"error":"invalid_grant"})"));
  // The one-shot service would answer with success, so the empty journal below comes from the
  // failed token step and not from a refusal here.
  fake.On(Base::OneShot, "POST", "/process", Answer::Json(200, R"({"start_url":"https://oneshot.example/s"})"));
  const std::string document = ProcessedPdf("credential", "DocCredenti", KeyHex('\x73'));
  auto response = built->OneShotRequest(Context(), {ContentDocument(document, "a.pdf")}, {}, Options());
  ASSERT_FALSE(response);
  // Shows that the token was really asked for, which ties the failure to the identity server.
  EXPECT_FALSE(fake.Requests(Base::Identity, "POST", "/realms/realm/protocol/openid-connect/token").empty());
  EXPECT_TRUE(fake.Requests(Base::OneShot).empty());
}

}  // namespace
}  // namespace norvanta::operations::requests_test
