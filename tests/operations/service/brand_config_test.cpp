// The signature card's brand configuration from the account's settings, and how it reaches the
// render context of one signature.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "operations/service/brand_config.hpp"
#include "pdf/resources/render_context.hpp"
#include "support/log_capture.hpp"

namespace norvanta::operations {
namespace {

// Expected text overrides when the partner texts apply in full: for de, en, fr and it, one
// sentence for the PDF signature and one line for the card, with %s left in place. The table
// compares whole maps with ==, so a changed character, a missing language or an added key in the
// production texts fails the cases built on this map.
const std::map<std::string, std::string> kPartnerTexts = {
    {"i18n.de.pdfSignature.signedVia", "%s hat signiert - Powered by Norvanta"},
    {"i18n.de.signatureCard.signedVia", "%s - Powered by Norvanta"},
    {"i18n.en.pdfSignature.signedVia", "%s has signed - Powered by Norvanta"},
    {"i18n.en.signatureCard.signedVia", "%s - Powered by Norvanta"},
    {"i18n.fr.pdfSignature.signedVia", "%s a signé - Powered by Norvanta"},
    {"i18n.fr.signatureCard.signedVia", "%s - Powered by Norvanta"},
    {"i18n.it.pdfSignature.signedVia", "%s ha firmato - Powered by Norvanta"},
    {"i18n.it.signatureCard.signedVia", "%s - Powered by Norvanta"},
};

// Takes `base` by value, so the caller's map stays as it was. An entry of `more` replaces one of
// the same key in `base`; a plain insert would keep the old value instead.
BrandConfig With(BrandConfig base, const std::map<std::string, std::string>& more) {
  for (const auto& [k, v] : more) base.insert_or_assign(k, v);
  return base;
}

// Starts from the partner texts and overwrites the four card lines, leaving the PDF sentences with
// their %s. For de, "%s - Powered by ..." becomes " - Powered by ...": the placeholder goes, the
// leading space stays.
BrandConfig GuestTexts() {
  BrandConfig out(kPartnerTexts.begin(), kPartnerTexts.end());
  for (const char* lang : {"de", "en", "fr", "it"}) {
    out[std::string("i18n.") + lang + ".signatureCard.signedVia"] = " - Powered by Norvanta";
  }
  return out;
}

// One row of the table. `name` becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. `want` is the complete map, not a subset. An empty `logged`
// demands a silent log rather than leaving the log unchecked.
struct BrandCase {
  std::string name;
  std::string legal_weight;
  std::string theme;
  api::EntitySettings settings;
  BrandConfig want;
  std::vector<std::string> logged;  // texts the log must hold
};

// One string and one number in the same card: the string reaches the map under its own key, while
// x is dropped with a warning. Rows that use this theme must therefore list a log text.
const std::string kTheme = R"({"signature_card": {"color.brandPrimary600": "00aa00", "x": 5}})";

class BrandConfigTable : public ::testing::TestWithParam<BrandCase> {};

// The capture has to exist before the call, or the warnings written while the map is built would
// be missed. Log texts are matched as fragments, so a row can leave out the variable parts of a
// line, such as the parser's own error text.
TEST_P(BrandConfigTable, BuildsTheMap) {
  const BrandCase& c = GetParam();
  test_support::LogCapture logs;
  EXPECT_EQ(BrandConfigFromEntitySettings(Context(), c.legal_weight, c.theme, c.settings), c.want);
  for (const std::string& text : c.logged) EXPECT_NE(logs.Text().find(text), std::string::npos) << logs.Text();
  if (c.logged.empty()) {
    EXPECT_EQ(logs.Text(), "");
  }
}

// The rows fix the precedence. brand.color.primary beats the colour of custom_theme: 00aa00 gives
// way to ff0000. Theme "jev", in either case, overrides the account's icon and colour for "qes"
// but leaves the settings alone for "ses" and "aes". Under "jev-pro-welm" the account's icon
// survives, and "_remove_" appears when there is none; "jev-pro-guest" forces colour 000000 even
// for "ses". Broken JSON is logged as an error, whereas valid JSON whose card is no object is
// passed over silently.
INSTANTIATE_TEST_SUITE_P(
    Settings, BrandConfigTable,
    ::testing::Values(
        BrandCase{"Nothing", "ses", "", {}, {}, {}},
        BrandCase{"CustomThemeStringsOnly",
                  "ses",
                  "",
                  {{"custom_theme", kTheme, ""}},
                  {{"color.brandPrimary600", "00aa00"}},
                  {R"(level=WARN msg="signature card brand value not a string" key=x value=5)"}},
        BrandCase{"PrimaryColorReplacesTheCustomOne",
                  "ses",
                  "",
                  {{"custom_theme", kTheme, ""}, {"brand.color.primary", "ff0000", ""}},
                  {{"color.brandPrimary600", "ff0000"}},
                  {"key=x"}},
        BrandCase{
            "LaterSettingOfTheSameIdWins",
            "ses",
            "",
            {{"brand.icon.url", "https://a.example/1.png", ""}, {"brand.icon.url", "https://a.example/2.png", ""}},
            {{"signatureCard.badge.image", "https://a.example/2.png"}},
            {}},
        BrandCase{"EmptySettingsContributeNothing",
                  "ses",
                  "",
                  {{"brand.color.primary", "", ""}, {"brand.icon.url", "", ""}, {"custom_theme", "", ""}},
                  {},
                  {}},
        BrandCase{"UnreadableCustomThemeIsLoggedAndIgnored",
                  "ses",
                  "",
                  {{"custom_theme", "{not json", ""}, {"brand.color.primary", "123456", ""}},
                  {{"color.brandPrimary600", "123456"}},
                  {R"(level=ERROR msg="Failed to parse custom theme JSON" error=)", R"(custom_theme="{not json")"}},
        BrandCase{"CardThatIsNotAnObject", "ses", "", {{"custom_theme", R"({"signature_card": "x"})", ""}}, {}, {}},
        BrandCase{"PartnerThemeWithQualifiedWeight",
                  "qes",
                  "JEV",
                  {{"brand.icon.url", "https://a.example/i.png", ""}, {"brand.color.primary", "ff0000", ""}},
                  With({{"signatureCard.badge.image", "_remove_"}, {"color.brandPrimary600", "000000"}}, kPartnerTexts),
                  {}},
        BrandCase{"PartnerThemeSeal",
                  "seal",
                  "jev",
                  {},
                  With({{"signatureCard.badge.image", "_remove_"}, {"color.brandPrimary600", "000000"}}, kPartnerTexts),
                  {}},
        BrandCase{"PartnerThemeSimpleWeightKeepsSettings",
                  "ses",
                  "jev",
                  {{"brand.icon.url", "https://a.example/i.png", ""}},
                  {{"signatureCard.badge.image", "https://a.example/i.png"}},
                  {}},
        BrandCase{"PartnerThemeAdvancedWeightKeepsSettings", "aes", "Jev", {}, {}, {}},
        BrandCase{"ProThemeKeepsTheAccountsBadge",
                  "qes",
                  "jev-pro-welm",
                  {{"brand.icon.url", "https://a.example/i.png", ""}},
                  {{"signatureCard.badge.image", "https://a.example/i.png"}},
                  {}},
        BrandCase{"ProThemeWithoutBadgeRemovesIt",
                  "ses",
                  "jev-pro-welm",
                  {},
                  {{"signatureCard.badge.image", "_remove_"}},
                  {}},
        BrandCase{"ProGuestThemeForcesTheColour",
                  "ses",
                  "jev-pro-guest",
                  {{"brand.color.primary", "ff0000", ""}},
                  With({{"signatureCard.badge.image", "_remove_"}, {"color.brandPrimary600", "000000"}}, GuestTexts()),
                  {}},
        BrandCase{"ProPrefixIsCaseSensitive", "ses", "JEV-PRO-guest", {}, {}, {}}),
    [](const auto& info) { return info.param.name; });

// The map becomes the overrides of one signature's render context: the colour and the
// translated card line in the signer's language, while another context keeps the theme's own.
TEST(BrandConfigRender, ReachesOnlyTheRenderContextItIsGivenTo) {
  // The map is built for the guest theme but rendered below under "jev-pro-welm", so the values
  // found there can come from the map and not from the theme name given to Make.
  const BrandConfig brand = BrandConfigFromEntitySettings(Context(), "ses", "jev-pro-guest", {});
  auto branded = pdf::resources::RenderContext::Make("de", "jev-pro-welm", brand);
  ASSERT_TRUE(branded.has_value()) << branded.error().Text();
  EXPECT_EQ(branded->GetValue("color.brandPrimary600"), "000000");
  EXPECT_EQ(branded->GetValue("signatureCard.badge.image"), "_remove_");
  // The key carries no language. The context made for "de" finds the override stored as
  // i18n.de.signatureCard.signedVia.
  EXPECT_EQ(branded->Trans("signatureCard.signedVia"), " - Powered by Norvanta");

  // Made after the branded context, with the same language and theme. Overrides kept in shared
  // state would show up here.
  auto plain = pdf::resources::RenderContext::Make("de", "jev-pro-welm");
  ASSERT_TRUE(plain.has_value()) << plain.error().Text();
  EXPECT_NE(plain->Trans("signatureCard.signedVia"), " - Powered by Norvanta");
  EXPECT_EQ(plain->GetValue("color.brandPrimary600"), "A5C417");
}

}  // namespace
}  // namespace norvanta::operations
