// Choosing the account's watermark template and the texts that fill its placeholders.
#include "operations/prepare/watermark.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace norvanta::operations {
namespace {

using nlohmann::json;

language::Tag Lang(const std::string& text) {
  // An empty text stands for no language at all, which makes the choice fall to the "default"
  // entry.
  if (text.empty()) return {};
  return *language::ParseTag(text);
}

api::User WithFeatures(json features) {
  api::User user;
  user.Features.value = std::move(features);
  return user;
}

TEST(WatermarkPath, ChoosesByArchiveFlagScopeAndLanguage) {
  // The two shapes a feature can have: templates, which maps scopes to language maps, and
  // template_urls, which is one language map for all scopes.
  const json templates = {{"templates", {{"register", {{"de", "A"}}}, {"default", {{"default", "B"}}}}}};
  const json both = {{"watermark", templates},
                     {"digital_archive", {{"template_urls", {{"en", "E"}, {"default", "D"}}}}}};
  struct Case {
    const char* name;
    json features;
    bool archive;
    const char* scope;
    const char* lang;
    std::string want;  // the URL, or "error: " and the failure's text
  };
  // The archive flag picks the feature, then the scope or "default" picks a language map, then the
  // language or "default" picks the URL. Falling back to the default scope happens only when the
  // scope itself is absent: "certify" reaches B, but "register" with "fr" fails although B exists.
  // Without the watermark feature the result is an empty path and no error, whereas the archive
  // flag without its feature is an error.
  const Case cases[] = {
      {"scope and language", both, false, "register", "de", "A"},
      {"default scope", both, false, "certify", "de", "B"},
      {"language missing in the scope's map", both, false, "register", "fr",
       "error: missing watermark template for language \"fr\" and default template"},
      {"archive flag reads the archive feature", both, true, "register", "en", "E"},
      {"default language", both, true, "register", "", "D"},
      {"no watermark feature",
       {{"digital_archive", {{"template_urls", {{"default", "D"}}}}}},
       false,
       "register",
       "de",
       ""},
      {"feature not an object",
       {{"watermark", "x"}},
       false,
       "register",
       "de",
       "error: wrong type of digital_archive feature"},
      {"archive flag without the feature", json::object(), true, "register", "de",
       "error: wrong type of digital_archive feature"},
      {"templates not an object",
       {{"watermark", {{"templates", 1}}}},
       false,
       "register",
       "de",
       "error: wrong type of templates"},
      {"neither scope nor default",
       {{"watermark", {{"templates", {{"sign", json::object()}}}}}},
       false,
       "register",
       "de",
       "error: missing register and default templates"},
      {"scope entry not an object",
       {{"watermark", {{"templates", {{"register", "A"}}}}}},
       false,
       "register",
       "de",
       "error: wrong type of template_urls"},
      {"no template_urls", {{"watermark", json::object()}}, false, "register", "de", "error: missing template_urls"},
      {"template_urls not an object",
       {{"watermark", {{"template_urls", json::array()}}}},
       false,
       "register",
       "de",
       "error: wrong type of template_urls"},
      {"URL not text",
       {{"watermark", {{"template_urls", {{"de", 3}}}}}},
       false,
       "register",
       "de",
       "error: wrong type of watermark template URL for \"de\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = getWatermarkPath(c.archive, Lang(c.lang), c.scope, WithFeatures(c.features));
    // Result and failure share one column; the prefix keeps an error apart from the empty path,
    // which is a success.
    EXPECT_EQ(got ? *got : "error: " + got.error().Text(), c.want);
  }
}

TEST(WatermarkReplacements, AccountTextsAndTheCharsetPlaceholder) {
  api::User user;
  user.Title = "Dr.";
  user.Name = "Ada Lovelace";
  user.Affiliation = "Analytical Engines";
  user.Address = "Main Street 1";
  user.PostalCode = "8000";
  user.Location = "Zurich";
  user.Email = "ada@example.org";
  // The whole map is compared, so the absence of {{JEVID}} matters: the key is left out while the
  // account has no external ID. Address parts appear both joined and on their own.
  const std::map<std::string, std::string> want = {
      {std::string(kWatermarkCharsetPlaceholder), ""},
      {"{{NAME}}", "Dr. Ada Lovelace"},
      {"{{ORGANISATION}}", "Analytical Engines"},
      {"{{ADDRESS}}", "Main Street 1, 8000 Zurich"},
      {"{{STREET_NO}}", "Main Street 1"},
      {"{{ZIP_CITY}}", "8000 Zurich"},
      {"{{EMAIL}}", "ada@example.org"},
  };
  EXPECT_EQ(watermarkReplacements(user), want);

  // Without a title the name must come out with no leading space.
  user.Title.clear();
  user.ExternalAccountId = "jev-42";
  auto with_id = watermarkReplacements(user);
  EXPECT_EQ(with_id["{{NAME}}"], "Ada Lovelace");
  // Reading with the index operator inserts an empty text for a missing key, so an absent entry
  // fails the comparison instead of throwing.
  EXPECT_EQ(with_id["{{JEVID}}"], "jev-42");

  // 149 characters in 211 bytes of UTF-8, framed by the braces.
  const std::string_view charset = kWatermarkCharsetPlaceholder;
  std::size_t characters = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which gives one per
  // character: © is C2 A9 and adds 1, ™ is E2 84 A2 and also adds 1. The 62 bytes skipped are the
  // difference between 211 and 149.
  for (unsigned char c : charset) characters += (c & 0xC0) != 0x80;
  EXPECT_EQ(charset.size(), 211u);
  EXPECT_EQ(characters, 149u);
  EXPECT_TRUE(charset.starts_with("{{1234567890abc") && charset.ends_with("\"©®™}}"));
}

}  // namespace
}  // namespace norvanta::operations
