// Theme selection, theme values with their fallbacks, and the carried images an image key
// falls back to.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "pdf/resources/embedded_assets.hpp"
#include "pdf/resources/render_context.hpp"

namespace norvanta::pdf::resources {
namespace {

// Makes a context without a check in the calling test. If Make fails, the error text is recorded
// as a non-fatal failure and a default-constructed context comes back, so the test runs on and its
// later expectations may fail as well; the first failure is the one to read.
RenderContext MustMake(std::string locale, std::string_view branding,
                       std::map<std::string, std::string> overrides = {}) {
  Result<RenderContext> rc = RenderContext::Make(std::move(locale), branding, overrides);
  EXPECT_TRUE(rc.has_value()) << (rc ? "" : rc.error().Text());
  return rc ? *rc : RenderContext();
}

// Copies a carried asset. A name that isn't carried has to fail the test here: it yields an empty
// string, which the image tests would otherwise take for the valid answer "no image".
std::string Asset(std::string_view name) {
  std::optional<std::string_view> bytes = EmbeddedAsset(name);
  EXPECT_TRUE(bytes.has_value()) << name;
  return std::string(bytes.value_or(""));
}

// Runs SelectThemeKey and Brand::Select over one table, so the two can't drift apart. Names match
// exactly and by case: "JEV" gives "norvanta". An unknown name behind "jev-pro-" gives "jev", but
// "jev-pro-clinic-guest" and "jev-other" go to the default.
TEST(ThemeSelection, KeysSelectCarriedThemes) {
  const struct {
    std::string key;
    std::string chosen;
  } cases[] = {
      {"norvanta", "norvanta"},
      {"jev", "jev"},
      {"jev-pro-welm", "jev-pro-welm"},
      {"jev-pro-vadr", "jev-pro-vadr"},
      {"pellora", "pellora"},
      {"corvi", "corvi"},
      {"tarnwell", "tarnwell"},
      {"jev-pro-unknown", "jev"},
      {"jev-pro-clinic-guest", "norvanta"},
      {"jev-other", "norvanta"},
      {"JEV", "norvanta"},
      {"", "norvanta"},
      {"something-else", "norvanta"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectThemeKey(c.key), c.chosen) << c.key;
    // An unknown or empty key is no error: Select must still give a brand.
    Result<Brand> brand = Brand::Select(c.key);
    ASSERT_TRUE(brand.has_value()) << c.key;
    EXPECT_EQ(brand->Key(), c.chosen) << c.key;
  }
}

// Walks the list the library reports, so a theme added there is covered without a change here.
TEST(ThemeSelection, EveryCarriedThemeParses) {
  for (std::string_view key : CarriedThemes()) {
    Result<Theme> theme = LoadCarriedTheme(key);
    ASSERT_TRUE(theme.has_value()) << key << ": " << theme.error().Text();
    EXPECT_FALSE(theme->empty()) << key;
  }
}

// A key is looked up in the caller's overrides, then the selected theme, then the default theme.
// One found nowhere gives an empty string and no error, so a caller can't tell it from an override
// that is empty.
TEST(ThemeValues, OverridesThenThemeThenDefault) {
  const struct {
    std::string theme;
    std::map<std::string, std::string> overrides;
    std::string key;
    std::string value;
  } cases[] = {
      {"norvanta", {}, "color.brandPrimary600", "0669f2"},
      {"norvanta", {}, "color.grey100", "eff3f6"},
      {"jev", {}, "color.brandPrimary600", "F39900"},
      {"jev", {}, "color.grey900", "0f172a"},  // from the default theme
      {"tarnwell", {}, "signaturePage.hidePoweredByNorvanta", "yes"},
      {"corvi", {}, "signaturePage.hidePoweredByNorvanta", "no"},
      {"jev", {{"color.brandPrimary600", "123456"}}, "color.brandPrimary600", "123456"},
      {"norvanta", {{"color.grey100", ""}}, "color.grey100", ""},  // an empty override still wins
      {"pellora", {}, "signatureCard.badge.image", "_remove_"},
      {"norvanta", {}, "signaturePage.color.learnMore", ""},
      {"norvanta", {}, "no.such.key", ""},
  };
  for (const auto& c : cases) {
    RenderContext rc = MustMake("en", c.theme, c.overrides);
    EXPECT_EQ(rc.GetValue(c.key), c.value) << c.theme << " " << c.key;
  }
}

// The locale's own picture comes first, then another one of the theme: "jev" has a logo for "fr"
// but none for "es", which gets jev_en. "corvi" takes its badge from "norvanta". Having no image
// is a success with empty bytes, not an error.
TEST(ThemeResources, CarriedImagesFallBackByThemeAndLocale) {
  const Context ctx;
  const struct {
    std::string theme;
    std::string locale;
    std::string_view key;
    std::string asset;  // empty: no image
  } cases[] = {
      {"jev", "fr", kBrandLogoImage, "brand_logo/jev_fr"},
      {"jev", "es", kBrandLogoImage, "brand_logo/jev_en"},
      {"jev-pro-unknown", "it", kBrandLogoImage, "brand_logo/jev_it"},
      {"norvanta", "de", kBrandLogoImage, ""},
      {"pellora", "de", kBrandLogoImage, "brand_logo/pellora"},
      {"jev", "de", kCardBadgeImage, "card_badge/jev"},
      {"corvi", "de", kCardBadgeImage, "card_badge/norvanta"},
      {"norvanta", "en", kCardBadgeImage, "card_badge/norvanta"},
      {"pellora", "en", kCardBadgeImage, ""},
      {"tarnwell", "en", kCardBadgeImage, ""},
      {"jev", "en", "signaturePage.otherImage", ""},  // only the two image keys have carried images
  };
  for (const auto& c : cases) {
    RenderContext rc = MustMake(c.locale, c.theme);
    Result<std::string> bytes = rc.GetResource(ctx, c.key);
    ASSERT_TRUE(bytes.has_value()) << c.theme << " " << c.key << ": " << bytes.error().Text();
    // An empty asset name must not reach Asset, which records a failure for a name that isn't
    // carried.
    EXPECT_EQ(*bytes, c.asset.empty() ? std::string() : Asset(c.asset)) << c.theme << "/" << c.locale << " " << c.key;
  }
}

// An image override may be the word "_remove_", which gives empty bytes although the "jev" theme
// has a badge, or Base64 text, which is decoded.
TEST(ThemeResources, OverridesRemoveOrReplaceImages) {
  const Context ctx;
  RenderContext removed = MustMake("en", "jev", {{std::string(kCardBadgeImage), "_remove_"}});
  Result<std::string> none = removed.GetResource(ctx, kCardBadgeImage);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // "aGVsbG8=" is standard Base64 of "hello".
  RenderContext replaced = MustMake("en", "norvanta", {{std::string(kCardBadgeImage), "aGVsbG8="}});
  Result<std::string> bytes = replaced.GetResource(ctx, kCardBadgeImage);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, "hello");

  // A theme's address of an image (the clinics' logos) is refused without an allowed origin
  // that lists it and without a fetcher.
  RenderContext clinic = MustMake("en", "jev-pro-welm");
  // MustMake passes no external resources, so the context is built again through the constructor
  // around the brand already selected, with a list that names another origin.
  clinic =
      RenderContext("en", clinic.GetBrand(), ExternalResources{AllowedOrigins::Parse("https://other.example"), {}});
  // A refused address reaches the caller as an error, unlike a removed image.
  Result<std::string> refused = clinic.GetResource(ctx, kBrandLogoImage);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "access to resource is forbidden");
}

TEST(ThemeResources, ContextsOfConcurrentCallsStayApart) {
  // Two selections live side by side: each keeps its own theme, locale and overrides.
  RenderContext a = MustMake("de", "jev", {{"i18n.de.signatureCard.seal", "Stempel"}});
  // Both contexts exist before either is read, so state shared between them would let this later
  // selection show up in the answers of the first.
  RenderContext b = MustMake("fr", "norvanta");
  EXPECT_EQ(a.GetValue("color.brandPrimary600"), "F39900");
  EXPECT_EQ(b.GetValue("color.brandPrimary600"), "0669f2");
  // The override named i18n.de.signatureCard.seal acts as a translation for "de" only.
  EXPECT_EQ(a.Trans("signatureCard.seal"), "Stempel");
  EXPECT_EQ(b.Trans("signatureCard.seal"), "Sceau");
  // A fallback list starts with the selection and ends with the default, which isn't listed twice:
  // "norvanta" and "en" alone give one entry.
  EXPECT_EQ(a.GetBrandingWithFallback(), (std::vector<std::string>{"jev", "norvanta"}));
  EXPECT_EQ(b.GetBrandingWithFallback(), (std::vector<std::string>{"norvanta"}));
  EXPECT_EQ(a.GetLocaleWithFallback(), (std::vector<std::string>{"de", "en"}));
  EXPECT_EQ(MustMake("en", "").GetLocaleWithFallback(), (std::vector<std::string>{"en"}));
}

}  // namespace
}  // namespace norvanta::pdf::resources
