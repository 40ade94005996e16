// The signature card text of the registration options.
#include <string>

#include <gtest/gtest.h>

#include "operations/records/register_params.hpp"

namespace norvanta::operations {
namespace {

TEST(SignatureCard, ReadsTheFiveOptionalMembers) {
  // The text starts with a line break and spaces, so leading white space must not upset the
  // parser.
  auto card = ParseSignatureCard(R"(
    { "name": "Dr. A", "freeText1": "line 1", "freeText2": "line 2",
      "addDate": true, "hideBottomLineOne": true })");
  ASSERT_TRUE(card.has_value()) << card.error().Text();
  EXPECT_EQ(card->Name, "Dr. A");
  EXPECT_EQ(card->FreeText1, "line 1");
  EXPECT_EQ(card->FreeText2, "line 2");
  EXPECT_TRUE(card->AddDate);
  EXPECT_TRUE(card->HideBottomLineOne);

  // Absent members are no error. They keep their empty or false defaults.
  auto partial = ParseSignatureCard(R"({"freeText2":"only"})");
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->Name, "");
  EXPECT_EQ(partial->FreeText2, "only");
  EXPECT_FALSE(partial->AddDate);

  // Empty text counts as no card given and is accepted, although it is not valid JSON.
  EXPECT_TRUE(ParseSignatureCard("").has_value());
}

TEST(SignatureCard, MalformedTextIsRefusedWithItsCause) {
  // One text for each kind of failure: an object cut short, a member of the wrong type, and a
  // second value after the first.
  for (const std::string text : {"{\"name\":", "{\"addDate\":\"yes\"}", "[1] [2]"}) {
    auto card = ParseSignatureCard(text);
    ASSERT_FALSE(card.has_value()) << text;
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // prefix and leaves the parser's own wording open.
    EXPECT_EQ(card.error().Text().rfind("failed to parse signature-card JSON: ", 0), 0u) << card.error().Text();
  }
}

}  // namespace
}  // namespace norvanta::operations
