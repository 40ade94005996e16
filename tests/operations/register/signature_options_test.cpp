// The signer's name and the options of a PAdES signature, rule by rule.
#include <gtest/gtest.h>

#include "operations/register/signature_options.hpp"
#include "operations/register/signer_name.hpp"

namespace norvanta::operations::register_test {
namespace {

// Checks how a signer's name is chosen and how the options of a signature are built up from
// account, theme, settings, name overwrite and signature card. Account() and IdentityOf() make the
// users, and the tests change only the fields that a rule looks at, so a differing result points
// to that rule. Rows that combine sources, such as a partner with an overwrite, pin down which one
// wins. No service is involved: the inputs are plain values and the results are compared field by
// field.
api::User Account() {
  api::User u;
  u.Email = "sam@example.com";
  u.Title = "Dr.";
  u.FirstName = "Sam";
  u.MiddleNames = "Q.";
  u.LastName = "Signer";
  u.Affiliation = "Practice";
  u.Location = "Bern";
  u.ExternalAccountId = "ext-1";
  return u;
}

api::Identity IdentityOf(std::string uid, std::string status, std::string level, std::string jurisdiction) {
  api::Identity i;
  i.UID = std::move(uid);
  i.Status = std::move(status);
  i.SignatureLevel = std::move(level);
  i.SignatureJurisdiction = std::move(jurisdiction);
  i.GivenName = "Id";
  // The uid doubles as family name, so "Id match" tells which identity was picked. It is read from
  // i.UID because `uid` has been moved from.
  i.FamilyName = i.UID;
  return i;
}

TEST(SignerName, ComesFromAMatchingQesIdentityElseFromTheAccount) {
  api::User with_identities = Account();
  // The first identity fails on its status and the second on its jurisdiction. The third matches
  // although "QES" and "ZertES" differ in case from the values asked for, so the comparison must
  // ignore case.
  with_identities.Identities = {IdentityOf("pending", "pending", "qes", "zertes"),
                                IdentityOf("elsewhere", "verified", "qes", "eidas"),
                                IdentityOf("match", "ready-to-sign", "QES", "ZertES")};
  api::User nameless = Account();
  nameless.FirstName = nameless.MiddleNames = nameless.LastName = "";
  struct Case {
    const char* name;
    std::string legal_weight, jurisdiction;
    api::User user;
    std::string expected;
  };
  // A qes signature without a fitting identity falls back to the account's names, not to its
  // email. The aes and seal rows expect the email even though the account has names.
  const std::vector<Case> cases = {
      {"qes identity", "qes", "zertes", with_identities, "Id match"},
      {"qes without a matching identity", "qes", "other", with_identities, "Sam Q. Signer"},
      {"ses", "ses", "", Account(), "Sam Q. Signer"},
      {"ses without names", "ses", "", nameless, "sam@example.com"},
      {"aes", "aes", "", Account(), "sam@example.com"},
      {"seal", "seal", "", Account(), "sam@example.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(buildFullName(Context(), c.legal_weight, c.jurisdiction, c.user), c.expected);
  }
}

TEST(SignatureOptions, EachRuleOverridesTheEarlierOnes) {
  api::User partner = Account();
  partner.VerifiedBy = "JEV";
  // Two entries share one key, so the order of the list decides and "Later" must not show up.
  const api::EntitySettings card_name = {{"signing.signature_card.name", "Card Name", ""},
                                         {"signing.signature_card.name", "Later", ""}};
  const api::EntitySettings image = {{"signing.signature.url", "https://img.example/s.png", ""}};
  struct Case {
    const char* name;
    api::User user;
    std::string theme;
    api::EntitySettings settings;
    std::string name_overwrite, card;
    // expected
    std::string Name, Username, Email, FreeTextLineOne, FreeTextLineTwo, SignatureImage;
    bool AddDate;
  };
  // An empty card string leaves the earlier results alone, whereas "{}" is a card whose missing
  // members count as empty: name and free texts are cleared and AddDate turns false, while the
  // username "ext-1" stays. The name overwrite sets both name and username and drops the free
  // texts and the image setting.
  const std::vector<Case> cases = {
      {"account", Account(), "", {}, "", "", "Sam Signer", "", "sam@example.com", "", "", "", true},
      {"partner-verified", partner, "", {}, "", "", "Dr. Sam Signer", "ext-1", "", "Practice", "Bern", "", true},
      {"partner guest theme", Account(), "jev-pro-guest", {}, "", "", "Dr. Sam Signer", "", "", "", "", "", true},
      {"partner theme", Account(), "jev-pro", {}, "", "", "Sam Signer", "ext-1", "sam@example.com", "", "", "", true},
      {"card-name setting, first wins", Account(), "", card_name, "", "", "Card Name", "", "sam@example.com", "", "",
       "", true},
      {"image setting", Account(), "", image, "", "", "Sam Signer", "", "sam@example.com", "", "",
       "https://img.example/s.png", true},
      {"name overwrite", partner, "", image, "Other", "", "Other", "Other", "", "", "", "", true},
      {"empty card", partner, "", {}, "", "{}", "", "ext-1", "", "", "", "", false},
      {"card",
       Account(),
       "",
       {},
       "",
       R"({ "name": "N", "freeText1": "one", "addDate": true })",
       "N",
       "",
       "sam@example.com",
       "one",
       "",
       "",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterParams params;
    params.NameOverwrite = c.name_overwrite;
    params.SignatureCard = c.card;
    params.Reason = "approval";
    // The name handed in has no title, so the "Dr." of the partner rows can only come from the
    // account.
    SignatureOptionsInput input{"Sam Signer", "ses", "zertes", c.theme, {{"color.brandPrimary600", "#123456"}}};
    auto o = SignatureOptionsFor(c.user, input, c.settings, params);
    ASSERT_TRUE(o) << o.error().Text();
    EXPECT_EQ(o->Name, c.Name);
    EXPECT_EQ(o->Username, c.Username);
    EXPECT_EQ(o->Email, c.Email);
    EXPECT_EQ(o->FreeTextLineOne, c.FreeTextLineOne);
    EXPECT_EQ(o->FreeTextLineTwo, c.FreeTextLineTwo);
    EXPECT_EQ(o->SignatureImage, c.SignatureImage);
    EXPECT_EQ(o->AddDate, c.AddDate);
    // This and the four checks below hold in every row: no rule may touch these values.
    EXPECT_EQ(o->LegalWeight, "ses");
    EXPECT_EQ(o->Jurisdiction, "zertes");
    EXPECT_EQ(o->Branding, c.theme);
    EXPECT_EQ(o->BrandConfig, input.BrandConfig);
    EXPECT_EQ(o->Reason, "approval");
  }
}

TEST(SignatureOptions, ACardThatIsNotJsonIsRefused) {
  RegisterParams params;
  params.SignatureCard = "name: N";
  auto o = SignatureOptionsFor(Account(), SignatureOptionsInput{}, {}, params);
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().Text().rfind("failed to parse signature-card JSON: ", 0), 0u) << o.error().Text();
}

}  // namespace
}  // namespace norvanta::operations::register_test
