/*
 * Builds the brand settings of a signature from an account's entity settings and a theme name.
 * Values are laid down in layers on one map: the signature card of the custom theme JSON first,
 * then the separate colour and icon settings, then the rules for the partner themes. Since a later
 * layer normally overwrites an earlier one, the order of the steps decides which value wins.
 */
#include "cmds/service/brand_config.hpp"

#include <array>
#include <utility>

#include "platform/json/decode.hpp"
#include "platform/logs/logger.hpp"
#include "platform/util/ascii_case.hpp"

namespace norvanta::cmds {

namespace {

constexpr std::string_view kCustomTheme = "custom_theme";
constexpr std::string_view kSignatureCard = "signature_card";
constexpr std::string_view kPrimaryColorSetting = "brand.color.primary";
constexpr std::string_view kIconURLSetting = "brand.icon.url";

constexpr std::string_view kPrimaryColor = "color.brandPrimary600";
constexpr std::string_view kBadgeImage = "signatureCard.badge.image";
constexpr std::string_view kNoBadge = "_remove_";
constexpr std::string_view kPartnerColor = "000000";

using Texts = std::array<std::pair<std::string_view, std::string_view>, 8>;

// The signature reason and the card line of the partner theme, per language.
constexpr Texts kPartnerTexts = {{
    {"i18n.de.pdfSignature.signedVia", "%s hat signiert - Powered by Norvanta"},
    {"i18n.de.signatureCard.signedVia", "%s - Powered by Norvanta"},
    {"i18n.en.pdfSignature.signedVia", "%s has signed - Powered by Norvanta"},
    {"i18n.en.signatureCard.signedVia", "%s - Powered by Norvanta"},
    {"i18n.fr.pdfSignature.signedVia", "%s a signé - Powered by Norvanta"},
    {"i18n.fr.signatureCard.signedVia", "%s - Powered by Norvanta"},
    {"i18n.it.pdfSignature.signedVia", "%s ha firmato - Powered by Norvanta"},
    {"i18n.it.signatureCard.signedVia", "%s - Powered by Norvanta"},
}};

// The guest card line names nobody: it starts with a blank and has no place for a name.
constexpr Texts kGuestTexts = {{
    {"i18n.de.pdfSignature.signedVia", "%s hat signiert - Powered by Norvanta"},
    {"i18n.de.signatureCard.signedVia", " - Powered by Norvanta"},
    {"i18n.en.pdfSignature.signedVia", "%s has signed - Powered by Norvanta"},
    {"i18n.en.signatureCard.signedVia", " - Powered by Norvanta"},
    {"i18n.fr.pdfSignature.signedVia", "%s a signé - Powered by Norvanta"},
    {"i18n.fr.signatureCard.signedVia", " - Powered by Norvanta"},
    {"i18n.it.pdfSignature.signedVia", "%s ha firmato - Powered by Norvanta"},
    {"i18n.it.signatureCard.signedVia", " - Powered by Norvanta"},
}};

void Put(BrandConfig& config, std::string_view key, std::string_view value) {
  config.insert_or_assign(std::string(key), std::string(value));
}

void PutAll(BrandConfig& config, const Texts& texts) {
  for (const auto& [key, text] : texts) Put(config, key, text);
}

// A missing setting and an empty one look the same to callers. The returned view points into the
// map, so it must not outlive the map or a change to that entry.
std::string_view Setting(const SettingsMap& settings, std::string_view id) {
  auto it = settings.find(id);
  return it == settings.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

// When an ID occurs more than once, the last entry wins.
SettingsMap SettingsByID(const api::EntitySettings& settings) {
  SettingsMap out;
  for (const api::EntitySetting& s : settings) out.insert_or_assign(s.ID, s.Value);
  return out;
}

// Theme problems are logged, not returned: text that is not a JSON object yields an empty config,
// so the caller still applies the other settings. No log is written when the setting is empty or
// the signature card is absent or not an object.
BrandConfig brandingFromCustomTheme(const Context& ctx, const SettingsMap& settings) {
  BrandConfig out;
  const std::string_view text = Setting(settings, kCustomTheme);
  if (text.empty()) return out;
  auto theme = json::Decode(text);
  if (!theme || !theme->is_object()) {
    const Err cause = theme ? Err::New("custom theme is not a JSON object") : theme.error();
    logs::Error(ctx, "Failed to parse custom theme JSON",
                {{"error", cause}, logs::String("custom_theme", std::string(text))});
    return out;
  }
  auto card = theme->find(kSignatureCard);
  if (card == theme->end() || !card->is_object()) return out;
  for (const auto& [key, value] : card->items()) {
    // One bad value costs only its own key: a number, for example, is logged and skipped while the
    // string values around it are kept.
    if (!value.is_string()) {
      logs::Warn(ctx, "signature card brand value not a string",
                 {logs::String("key", key), logs::String("value", value.dump())});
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
  // An empty setting is skipped, so it cannot blank out a colour that the custom theme supplied; a
  // filled one replaces it.
  if (std::string_view color = Setting(by_id, kPrimaryColorSetting); !color.empty()) Put(config, kPrimaryColor, color);
  if (std::string_view icon = Setting(by_id, kIconURLSetting); !icon.empty()) Put(config, kBadgeImage, icon);

  // The name matches in any ASCII case, but the legal weights compare exactly. "JEV" with "qes" or
  // with an empty weight gets the partner look, while "jev" with "ses" or "aes" keeps the
  // account's own values.
  if (util::EqualFoldAscii(theme_name, "jev") && legal_weight != "ses" && legal_weight != "aes") {
    Put(config, kBadgeImage, kNoBadge);
    Put(config, kPrimaryColor, kPartnerColor);
    PutAll(config, kPartnerTexts);
  }
  // This prefix test is case-sensitive and ignores the legal weight. A name equal to "jev" cannot
  // pass it, so at most one of the two theme blocks runs.
  if (theme_name.starts_with("jev-pro")) {
    // try_emplace leaves an existing badge alone, so an icon from the account survives here,
    // whereas the block above replaces it.
    config.try_emplace(std::string(kBadgeImage), kNoBadge);
    // A name such as "jev-pro-guest" also gets the guest texts and the partner colour, both
    // overwriting what the account set.
    if (theme_name.ends_with("guest")) {
      PutAll(config, kGuestTexts);
      Put(config, kPrimaryColor, kPartnerColor);
    }
  }
  return config;
}

}  // namespace norvanta::cmds
