/*
 * Turns account settings into the text overrides of a signature card. Settings are indexed by id,
 * the custom theme's card entries form the base, and then the single colour and icon settings and
 * the fixed values for certain theme names are laid over it. The order of these steps decides
 * which value wins, because Put overwrites. Faults in the custom theme are logged and leave the
 * remaining steps to run.
 */
#include "operations/service/brand_config.hpp"

#include <array>
#include <utility>

#include "pdf/resources/render_context.hpp"
#include "platform/json/shaped_decode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/strings/ascii_case.hpp"

namespace norvanta::operations {

namespace {

constexpr std::string_view kCustomTheme = "custom_theme";
constexpr std::string_view kSignatureCard = "signature_card";
constexpr std::string_view kPrimaryColorSetting = "brand.color.primary";
constexpr std::string_view kIconURLSetting = "brand.icon.url";

constexpr std::string_view kPrimaryColor = "color.brandPrimary600";
constexpr std::string_view kPartnerColor = "000000";

// The signature reason of the partner themes, per language.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPartnerReasons = {{
    {"de", "%s hat signiert - Powered by Norvanta"},
    {"en", "%s has signed - Powered by Norvanta"},
    {"fr", "%s a signé - Powered by Norvanta"},
    {"it", "%s ha firmato - Powered by Norvanta"},
}};
// The card line of the partner themes; the guest line names nobody, so it has no place for a
// name and starts with a blank.
constexpr std::string_view kPartnerCardLine = "%s - Powered by Norvanta";
constexpr std::string_view kGuestCardLine = " - Powered by Norvanta";

void Put(BrandConfig& config, std::string_view key, std::string_view value) {
  config.insert_or_assign(std::string(key), std::string(value));
}

// The partner reason and the given card line in every language.
void PutPartnerTexts(BrandConfig& config, std::string_view card_line) {
  // Each language yields two entries: "de" gives "i18n.de.pdfSignature.signedVia" with the reason
  // and "i18n.de.signatureCard.signedVia" with the card line.
  for (const auto& [lang, reason] : kPartnerReasons) {
    const std::string prefix = "i18n." + std::string(lang);
    Put(config, prefix + ".pdfSignature.signedVia", reason);
    Put(config, prefix + ".signatureCard.signedVia", card_line);
  }
}

// A missing setting and an empty one look the same to callers. The view points into the map, which
// must outlive it.
std::string_view Setting(const SettingsMap& settings, std::string_view id) {
  auto it = settings.find(id);
  return it == settings.end() ? std::string_view() : std::string_view(it->second);
}

// The signature card of a custom theme: its values are checked one by one.
const json::Shape& CardShape() {
  static const json::Shape card = json::Shape::Map(&json::Shape::Whole, 0);
  return card;
}

}  // namespace

SettingsMap SettingsByID(const api::EntitySettings& settings) {
  SettingsMap out;
  for (const api::EntitySetting& s : settings) out.insert_or_assign(s.ID, s.Value);
  return out;
}

BrandConfig brandingFromCustomTheme(const Context& ctx, const SettingsMap& settings) {
  BrandConfig out;
  const std::string_view text = Setting(settings, kCustomTheme);
  // An account without a custom theme is the ordinary case, so it returns before decoding and logs
  // nothing.
  if (text.empty()) return out;
  // Only the card is read of the theme; the rest is skipped as it is decoded.
  static const json::Shape theme_shape = json::Shape::Record({{kSignatureCard, &CardShape}});
  auto theme = json::DecodeShaped(text, theme_shape, json::Extent::kWholeText);
  if (!theme || !theme->is_object()) {
    // Text that decodes to something other than an object, such as an array, has no decoding error
    // to report and gets a cause of its own.
    const Err cause = theme ? Err::New("custom theme is not a JSON object") : theme.error();
    logs::Error(ctx, "Failed to parse custom theme JSON",
                {{"error", cause}, logs::String("custom_theme", std::string(text))});
    return out;
  }
  auto card = theme->find(kSignatureCard);
  if (card == theme->end() || !card->is_object()) return out;
  for (const auto& [key, value] : card->items()) {
    if (!value.is_string()) {
      logs::Warn(ctx, "signature card brand value not a string",
                 {logs::String("key", key), logs::String("value", value.dump())});
      // One bad member does not cost the others: {"a": "x", "b": 5} gives "a" and a warning for
      // "b".
      continue;
    }
    out.insert_or_assign(key, value.get<std::string>());
  }
  return out;
}

BrandConfig BrandConfigFromEntitySettings(const Context& ctx, std::string_view legal_weight,
                                          std::string_view theme_name, const api::EntitySettings& settings) {
  const SettingsMap by_id = SettingsByID(settings);
  BrandConfig config = brandingFromCustomTheme(ctx, by_id);
  // An empty setting is passed over, so it cannot blank out a value from the custom theme.
  if (std::string_view color = Setting(by_id, kPrimaryColorSetting); !color.empty()) Put(config, kPrimaryColor, color);
  if (std::string_view icon = Setting(by_id, kIconURLSetting); !icon.empty())
    Put(config, pdf::resources::kCardBadgeImage, icon);

  // Matches the whole name in any case, so "JEV" qualifies and "jev-pro" does not. It comes after
  // the account's settings to override them: with weight "qes" and a colour setting of "ff0000",
  // the card ends up with "000000". Weights "ses" and "aes" keep the account's look.
  if (strings::EqualFoldAscii(theme_name, "jev") && legal_weight != "ses" && legal_weight != "aes") {
    Put(config, pdf::resources::kCardBadgeImage, pdf::resources::kRemoveImage);
    Put(config, kPrimaryColor, kPartnerColor);
    PutPartnerTexts(config, kPartnerCardLine);
  }
  if (theme_name.starts_with("jev-pro")) {
    // Unlike Put, try_emplace keeps an icon that the custom theme or the icon setting already
    // supplied; the badge is removed only when neither did.
    config.try_emplace(std::string(pdf::resources::kCardBadgeImage), pdf::resources::kRemoveImage);
    // "jev-pro-guest" takes the nameless card line and the partner colour, whereas plain "jev-pro"
    // keeps the account's texts and colour.
    if (theme_name.ends_with("guest")) {
      PutPartnerTexts(config, kGuestCardLine);
      Put(config, kPrimaryColor, kPartnerColor);
    }
  }
  return config;
}

}  // namespace norvanta::operations
