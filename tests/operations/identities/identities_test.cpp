// Identifications of other people, their status, and organisation reminder settings.
#include "operations/records/identification.hpp"

#include "operations/service_test_support.hpp"

namespace norvanta::operations::downloads_test {
namespace {

using IdentitiesTest = ServiceTest;

// Both name parts reach the service twice, joined as "name" and apart as given and family name.
// The link handed back is built from app_domain and not taken from verification_url, because the
// issuer is sign8 and the domain is a full URL.
TEST_F(IdentitiesTest, CreateIdentitySendsAQESIdentificationAndGivesItsLink) {
  fake.On(Base::Api, "POST", "/user/identity/verify",
          Answer::Json(200, R"({"uid":"id 1","issuer":"sign8","app_domain":"https://qes.example/app/",)"
                            R"("verification_url":"https://verify.example/v"})"));
  auto started = Make().CreateIdentity(Context(), "a@example.com", "Anna", "Muster", "+41790000000", "passport", "CH");
  ASSERT_TRUE(started) << started.error().Text();
  EXPECT_EQ(started->ID, "id 1");
  // The slash that ends app_domain is not doubled, and the space in "id 1" is query-escaped to a
  // plus sign.
  EXPECT_EQ(started->URL, "https://qes.example/app/qes/identification?ref=id+1");
  auto sent = nlohmann::json::parse(fake.Requests(Base::Api, "POST").at(0).body);
  EXPECT_EQ(sent["name"], "Anna Muster");
  EXPECT_EQ(sent["given_name"], "Anna");
  EXPECT_EQ(sent["family_name"], "Muster");
  EXPECT_EQ(sent["signature_level"], "QES");
  EXPECT_EQ(sent["signature_jurisdiction"], "CH");
  EXPECT_EQ(sent["document_type"], "passport");
  EXPECT_EQ(sent["phone_number"], "+41790000000");
}

TEST(IdentificationURI, OnlyAnAbsoluteSign8AppDomainReplacesTheVerificationLink) {
  struct Case {
    const char* issuer;
    const char* app_domain;
    const char* want;
    bool warned;
  };
  // A usable domain keeps its host and port but loses its query and fragment, as the 8443 case
  // shows. The issuer is compared with its case, so "Sign8" falls back to the verification link.
  // An empty domain falls back silently, while "qes.example", which has no scheme, falls back with
  // a warning.
  const Case cases[] = {
      {"sign8", "https://qes.example/app/", "https://qes.example/app/qes/identification?ref=u+1", false},
      {"sign8", "https://qes.example:8443?x=1#f", "https://qes.example:8443/qes/identification?ref=u+1", false},
      {"sign8", "", "https://verify.example/v", false},
      {"sign8", "qes.example", "https://verify.example/v", true},
      {"Sign8", "https://qes.example/", "https://verify.example/v", false},
      {"fidentity", "https://qes.example/", "https://verify.example/v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.issuer) + " " + c.app_domain);
    api::Identity identity;
    identity.UID = "u 1";
    identity.Issuer = c.issuer;
    identity.AppDomain = c.app_domain;
    identity.VerificationUrl = "https://verify.example/v";
    // Made anew for each case, so the warning of the "qes.example" case cannot be found by the
    // cases after it.
    test_support::LogCapture logs;
    EXPECT_EQ(identificationURI(Context(), identity), c.want);
    EXPECT_EQ(logs.Text().find("Failed to parse app_domain") != std::string::npos, c.warned) << logs.Text();
  }
}

TEST_F(IdentitiesTest, IdentityStatusComesFromTheSimplifiedRecord) {
  // The route is registered by path alone; the query that asks for the simplified status is
  // checked on the recorded target at the end.
  fake.On(Base::Api, "GET", "/user/identity/id-7",
          Answer::Json(200, R"({"uid":"id-7","status":"failed","reason":"expired document"})"));
  auto status = Make().GetIdentityStatus(Context(), "id-7");
  ASSERT_TRUE(status) << status.error().Text();
  // Comparing the dumped text also fixes the key order id, status, reason, which is not
  // alphabetical, and the renaming of uid to id.
  EXPECT_EQ(ToJson(*status).dump(), R"({"id":"id-7","status":"failed","reason":"expired document"})");
  EXPECT_EQ(fake.Requests(Base::Api).at(0).target, "/user/identity/id-7?simplified-status=true");
}

TEST_F(IdentitiesTest, OrganisationOfTheCaller) {
  // With no organisation or with several the call fails, and the text for several carries their
  // number, here 3. Just a single one is chosen without asking.
  const std::pair<std::string, std::string> cases[] = {
      {R"([])", "missing_parameter: Caller does not belong to any organisation"},
      {R"([{"id":"org-1"}])", "org-1"},
      {R"([{"id":1},{"id":2},{"id":3}])",
       "missing_parameter: Caller belongs to 3 organisations; pass --org-id to disambiguate"},
  };
  fake.On(Base::Api, "GET", "/user/identity", Answer::Json(200, "[]"));
  for (const auto& [organizations, want] : cases) {
    // Registered again in each round, so the newest answer has to win over the one before it.
    fake.On(Base::Api, "GET", "/user", Answer::Json(200, R"({"uid":"u","organizations":)" + organizations + "}"));
    auto id = Make().ResolveOrganizationID(Context());
    EXPECT_EQ(id ? *id : CodeAndMessage(id.error()), want);
  }
}

TEST_F(IdentitiesTest, ReminderSettingsNeedAnOrganisation) {
  Service s = Make();
  auto read = s.GetOrgProcessReminder(Context(), "");
  ASSERT_FALSE(read);
  EXPECT_EQ(CodeAndMessage(read.error()), "missing_parameter: Organization ID is required");
  auto write = s.SetOrgProcessReminder(Context(), "", api::OrgReminderSetting{});
  ASSERT_FALSE(write);
  EXPECT_EQ(CodeAndMessage(write.error()), "missing_parameter: Organization ID is required");
  // An empty ID is refused before any request goes out. This check must stay ahead of the next
  // read, which does send one.
  EXPECT_TRUE(fake.Journal().empty());

  fake.On(Base::Api, "GET", "/setting/org-1", Answer::Json(200, R"([{"id":"other","value":"x"}])"));
  auto absent = s.GetOrgProcessReminder(Context(), "org-1");
  ASSERT_TRUE(absent) << absent.error().Text();
  // A setting missing from the organisation's list is a success with an empty optional, not an
  // error.
  EXPECT_FALSE(absent->has_value());
}

}  // namespace
}  // namespace norvanta::operations::downloads_test
