// Translation lookups through overrides and the English fallback, the override entry names and
// the carried tables.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pdf/resources/embedded_assets.hpp"
#include "pdf/resources/render_context.hpp"
#include "pdf/resources/translations.hpp"

namespace norvanta::pdf::resources {
namespace {

// Translate tries the locale's override, then the locale's table, then English, and at last
// returns the key itself. For "de" and "signatureCard.seal" the German overrides hold no such key,
// so the table's "Siegel" is used and the English override "Stamp" is not reached.
TEST(Translations, LookupFallbacks) {
  // The outer key is the locale, the inner one the plain translation key without the "i18n."
  // prefix that override entries carry.
  const TranslationOverrides overrides = {
      {"en", {{"custom.onlyEnglish", "English override"}, {"signatureCard.seal", "Stamp"}}},
      {"de", {{"vellumark.title", "Ausdruck?"}}},
      {"es", {{"signatureCard.seal", "Sello"}}},
  };
  const struct {
    std::string locale;
    std::string key;
    bool with_overrides;
    std::string text;
  } cases[] = {
      {"en", "vellumark.title", false, "Printed document?"},
      {"de", "vellumark.title", false, "Gedrucktes Dokument?"},
      {"fr", "signatureCard.qes", false, "SEQ (%s)"},
      {"it", "signatureCard.aes", false, "FEA"},
      {"es", "vellumark.title", false, "Printed document?"},  // unknown locale: English
      {"", "signatureCard.ses", false, "SES"},
      {"it", "no.such.key", false, "no.such.key"},  // missing everywhere: the key
      {"en", "no.such.key", false, "no.such.key"},
      {"de", "vellumark.title", true, "Ausdruck?"},            // locale override first
      {"fr", "vellumark.title", true, "Document imprimé ?"},   // the locale's table before English overrides
      {"it", "custom.onlyEnglish", true, "English override"},  // English override as fallback
      {"en", "signatureCard.seal", true, "Stamp"},
      {"de", "signatureCard.seal", true, "Siegel"},
      {"es", "signatureCard.seal", true, "Sello"},  // override for a locale without a table
      {"es", "signatureCard.aes", true, "AES"},
  };
  for (const auto& c : cases) {
    // Cases without overrides pass an empty set, which shows the effect on one key:
    // "vellumark.title" in "de" turns from "Gedrucktes Dokument?" into "Ausdruck?".
    EXPECT_EQ(Translate(c.locale, c.key, c.with_overrides ? overrides : TranslationOverrides{}), c.text)
        << c.locale << " " << c.key;
  }
}

// Goes through RenderContext, where the theme's texts and the caller's entries meet. The caller's
// entry wins, but only in the locale it names: "i18n.en.signatureCard.signedVia" changes the
// English text of "jev" and leaves the German one to the theme. A "%s" comes back unfilled.
TEST(Translations, ThemeAndCallerOverridesMerge) {
  const struct {
    std::string theme;
    std::map<std::string, std::string> overrides;
    std::string locale;
    std::string key;
    std::string text;
  } cases[] = {
      {"jev", {}, "en", "signatureCard.signedVia", "%s via JEV Sign - Powered by Norvanta"},
      {"jev", {}, "de", "signatureCard.ses", "FES"},  // "ses" shows the "aes" label in the network's themes
      {"jev-pro-welm", {}, "it", "signatureCard.ses", "FEA"},
      {"jev-pro-other", {}, "fr", "signatureCard.ses", "SEA"},
      {"norvanta", {}, "de", "signatureCard.ses", "EES"},
      {"pellora", {}, "en", "pdfSignature.signedVia", "%s has signed via Pellora"},
      {"pellora", {}, "en", "pdfSignature.sealedVia", "Sealed on norvanta.example"},
      {"tarnwell",
       {},
       "en",
       "signatureCard.signedVia",
       "%s - Name provided by the signer. No verification by Tarnwell Security."},
      {"norvanta",
       {{"i18n.en.signaturePage.learnMore.beforeWebsite", "Read more at "}},
       "en",
       "signaturePage.learnMore.beforeWebsite",
       "Read more at "},
      {"norvanta",
       {{"i18n.en.signaturePage.learnMore.beforeWebsite", "Read more at "}},
       "de",
       "signaturePage.learnMore.beforeWebsite",
       "Mehr über datenschutzfreundliches elektronisches Unterschreiben auf "},
      {"jev", {{"i18n.en.signatureCard.signedVia", "%s by hand"}}, "en", "signatureCard.signedVia", "%s by hand"},
      {"jev",
       {{"i18n.en.signatureCard.signedVia", "%s by hand"}},
       "de",
       "signatureCard.signedVia",
       "%s über JEV Sign - Powered by Norvanta"},
  };
  for (const auto& c : cases) {
    Result<RenderContext> rc = RenderContext::Make(c.locale, c.theme, c.overrides);
    ASSERT_TRUE(rc.has_value());
    // Trans takes only the key; the locale is the one given to Make.
    EXPECT_EQ(rc->Trans(c.key), c.text) << c.theme << " " << c.locale << " " << c.key;
  }
}

// A name fits where "i18n.", two lower-case letters, a dot and at least one character of key
// follow each other. "i18n.deu.x" has a letter where the dot must be, and "i18n.de." has no key.
// In "i18n.xx.\ni18n.it.key" the line break leaves the first place without a key, so the search
// goes on to the second.
TEST(Translations, OverrideEntryNames) {
  const struct {
    std::string name;
    std::optional<std::pair<std::string, std::string>> parsed;
  } cases[] = {
      {"i18n.de.signaturePage.title", std::pair{"de", "signaturePage.title"}},
      {"prefix.i18n.fr.a", std::pair{"fr", "a"}},  // not anchored
      {"i18n.DE.x", std::nullopt},
      {"i18n.deu.x", std::nullopt},
      {"i18n.de.", std::nullopt},
      {"i18n.de", std::nullopt},
      {"i18n.xx.\ni18n.it.key", std::pair{"it", "key"}},    // the first place that fits
      {"i18n.en.first\nsecond", std::pair{"en", "first"}},  // the key ends at a line break
      {"color.grey100", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<OverrideKey> k = ParseOverrideKey(c.name);
    // After this check both sides are set or both are empty, so c.parsed may be read inside the
    // if.
    ASSERT_EQ(k.has_value(), c.parsed.has_value()) << c.name;
    if (k) {
      EXPECT_EQ(k->locale, c.parsed->first) << c.name;
      EXPECT_EQ(k->key, c.parsed->second) << c.name;
    }
  }
  // A long entry name is scanned in linear time without recursion.
  std::string long_name(200'000, 'i');
  // Each of the 200,000 letters could begin "i18n." and fails at the next character, so the scan
  // must drop each start cheaply and still find the entry at the end.
  long_name += "i18n.it.end";
  std::optional<OverrideKey> k = ParseOverrideKey(long_name);
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->key, "end");
}

// Filling is plain text replacement. A text without "%s" comes back unchanged and the value is
// dropped. This matters because callers can supply these texts through overrides.
TEST(Translations, PlaceholderIsFilledByOwnCode) {
  EXPECT_EQ(FillPlaceholder("QES (%s)", "CH"), "QES (CH)");
  EXPECT_EQ(FillPlaceholder("Sealed via Norvanta", "AES"), "Sealed via Norvanta");
  // Only the first "%s" is filled; other directives stay text and never reach a formatter.
  EXPECT_EQ(FillPlaceholder("%s %s %d %n %x", "A"), "A %s %d %n %x");
  EXPECT_EQ(FillPlaceholder("100% %s", "sure"), "100% sure");
}

// Translate falls back to English when a key is absent from a table, so a forgotten translation
// would raise no error in use; comparing the key sets brings it to light.
TEST(Translations, CarriedTablesHoldTheSameKeys) {
  std::set<std::string> english;
  // English has to come first, because the keys of the first table become the reference for the
  // others.
  for (const char* locale : {"en", "de", "fr", "it"}) {
    std::optional<std::string_view> bytes = EmbeddedAsset(std::string("i18n/") + locale);
    ASSERT_TRUE(bytes.has_value()) << locale;
    nlohmann::json table = nlohmann::json::parse(*bytes);
    std::set<std::string> keys;
    for (const auto& [key, text] : table.items()) {
      EXPECT_TRUE(text.is_string()) << locale << " " << key;
      keys.insert(key);
    }
    // Adding or removing a key means changing this number along with all four tables.
    EXPECT_EQ(keys.size(), 25u) << locale;
    if (english.empty()) english = keys;
    EXPECT_EQ(keys, english) << locale;
  }
}

}  // namespace
}  // namespace norvanta::pdf::resources
