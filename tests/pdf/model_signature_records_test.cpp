/*
 * Checks the JSON forms of the signature options, positions and anchors, and the lookup of a hash
 * by algorithm and source. Values are written through Text and compared with exact strings; where
 * they are read back, the resulting objects are compared too, which relies on the types' equality
 * operators.
 */
#include <gtest/gtest.h>

#include <string>

#include "pdf/model/hash.hpp"
#include "pdf/model/json_codec.hpp"
#include "pdf/model/signature_anchor.hpp"
#include "pdf/model/signature_options.hpp"
#include "pdf/model/signature_position.hpp"

using namespace norvanta;
using namespace norvanta::pdf::model;
using namespace std::chrono;

namespace {

// Takes any type Marshal accepts. A failure is recorded and yields an empty string, so the
// comparison in the calling test fails as well instead of reading a missing value.
template <class T>
std::string Text(const T& value) {
  auto text = Marshal(value);
  EXPECT_TRUE(text) << text.error().Text();
  return text ? *text : std::string();
}

TEST(SignatureOptionsJson, EmptyOptionsWriteTheAlwaysPresentMembers) {
  // An unset time is not left out: it is written as midnight UTC on the first day of year 1.
  EXPECT_EQ(Text(SignatureOptions{}),
            R"({"legalWeight":"","jurisdiction":"","addDate":false,"signedAt":"0001-01-01T00:00:00Z"})");
}

TEST(SignatureOptionsJson, FullOptionsRoundTrip) {
  SignatureOptions o;
  o.Name = "Ann <Admin>";
  o.Username = "ann";
  o.Email = "ann@example.com";
  o.MobileNumber = "+41790000000";
  o.SignatureImage = "data:image/png;base64,AAAA";
  o.LegalWeight = "qes";
  o.Jurisdiction = "ZertES";
  o.IdentityProof = "proof";
  o.OPTReference = "otp-1";
  o.FreeTextLineOne = "one";
  o.FreeTextLineTwo = "two";
  o.AddDate = true;
  o.HideBottomLineOne = true;
  // The time point is in UTC and the offset is in minutes. 13:05:07.120 shifted by -150 minutes is
  // written as 10:35:07.12-02:30, without the trailing zero of the fraction.
  o.SignedAt = Time(sys_days{2024y / 2 / 29} + 13h + 5min + 7s + 120ms, minutes{-150});
  o.Branding = "acme";
  o.BrandConfig = {{"z", "1"}, {"a", "&"}};
  o.Reason = "approval";
  o.FidentityRedirectURLs.FailureRedirect = "https://x.example/fail";
  o.FlattenFormFields = true;
  const std::string expected =
      R"({"name":"Ann \u003cAdmin\u003e","username":"ann","email":"ann@example.com",)"
      R"("mobileNumber":"+41790000000","signatureImage":"data:image/png;base64,AAAA",)"
      R"("legalWeight":"qes","jurisdiction":"ZertES","identityProof":"proof","otpReference":"otp-1",)"
      R"("freeTextLineOne":"one","freeTextLineTwo":"two","addDate":true,"hideBottomLineOne":true,)"
      R"("signedAt":"2024-02-29T10:35:07.12-02:30","branding":"acme","brandConfig":{"a":"\u0026","z":"1"},)"
      R"("reason":"approval","fidentity_redirect_urls":{"failure_redirect":"https://x.example/fail"},)"
      R"("flattenFormFields":true})";
  EXPECT_EQ(Text(o), expected);
  auto back = Unmarshal<SignatureOptions>(expected);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, o);
}

TEST(SignatureOptionsJson, SignedAtMustBeAnRfc3339Text) {
  // The three inputs fail for different reasons: a number instead of a text, a day that February
  // lacks even in a leap year, and a blank where the T belongs.
  for (const char* text :
       {R"({"signedAt":5})", R"({"signedAt":"2024-02-30T00:00:00Z"})", R"({"signedAt":"2024-01-01 00:00:00Z"})"}) {
    EXPECT_FALSE(Unmarshal<SignatureOptions>(text)) << text;
  }
  // The text written for an unset time reads back as the zero time, so an unset value survives a
  // round trip.
  auto zero = Unmarshal<SignatureOptions>(R"({"signedAt":"0001-01-01T00:00:00Z"})");
  ASSERT_TRUE(zero);
  EXPECT_TRUE(zero->SignedAt.IsZero());
}

TEST(SignaturePositionJson, WritesEveryMemberButAnEmptyPlaceholder) {
  // Zero and the empty positioning are written; only the last member, the placeholder, disappears
  // when empty.
  SignaturePosition p{1, 10.5, 0, 50, 90, "", ""};
  EXPECT_EQ(Text(p), R"({"pageNo":1,"llx":10.5,"lly":0,"height":50,"rotate":90,"positioning":""})");
  p.Positioning = "relative";
  p.Placeholder = "sig1";
  std::string text = Text(p);
  EXPECT_EQ(text,
            R"({"pageNo":1,"llx":10.5,"lly":0,"height":50,"rotate":90,"positioning":"relative","placeholder":"sig1"})");
  EXPECT_EQ(*Unmarshal<SignaturePosition>(text), p);
  EXPECT_EQ(Text(SignatureBytesPosition{12, 9000000000}), R"({"start":12,"end":9000000000})");
}

TEST(SignatureAnchorJson, RequiredMembersAlwaysOthersWhenSet) {
  EXPECT_EQ(Text(SignatureAnchor{}), R"({"id":"","anchor":""})");
  // Names match regardless of case, and an explicit 0 or false gives the same object as leaving
  // the member out.
  auto a = Unmarshal<SignatureAnchor>(R"({"ID":"s","Anchor":"Sig:","occurrence":0,"removeAnchor":false})");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (SignatureAnchor{"s", "Sig:", 0, "", "", "", "", false}));
}

TEST(Hashes, GetHashTakesTheFirstMatchOfAlgorithmAndSource) {
  // Entries hold the source before the algorithm, whereas GetHash takes the algorithm first. Two
  // entries share whole_document and Keccak256, so the expected 0xk1 shows that the earlier one
  // wins.
  Hashes hashes = {
      {"pades", "SHA-512", "p512"},
      {"whole_document", "Keccak256", "0xk1"},
      {"whole_document", "SHA-512", "0xs"},
      {"whole_document", "Keccak256", "0xk2"},
  };
  // The last three rows find nothing and expect an empty text: an absent algorithm, a different
  // letter case, and the two arguments swapped.
  struct Case {
    const char* algorithm;
    const char* source;
    const char* value;
  } cases[] = {
      {"Keccak256", "whole_document", "0xk1"}, {"SHA-512", "pades", "p512"},
      {"SHA-512", "whole_document", "0xs"},    {"SHA-256", "pades", ""},
      {"keccak256", "whole_document", ""},     {"whole_document", "Keccak256", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetHash(hashes, c.algorithm, c.source), c.value) << c.algorithm << "/" << c.source;
  }
  EXPECT_EQ(GetHash({}, "SHA-512", "pades"), "");
}

}  // namespace
