#pragma once
// The brand configuration of a PAdES signature card, built from the account's settings: a map
// from brand key to text that overrides the values of the chosen theme. The map is handed to
// the engine with each signature (SignatureOptions::BrandConfig), which makes the render
// context of that one call from it; nothing of it is kept process-wide.
#include <map>
#include <string>
#include <string_view>

#include "platform/api/claims_settings_records.hpp"
#include "platform/context/context.hpp"

namespace norvanta::operations {

using BrandConfig = std::map<std::string, std::string>;
// The account's settings by id; a later entry of the same id wins.
using SettingsMap = std::map<std::string, std::string, std::less<>>;

SettingsMap SettingsByID(const api::EntitySettings& settings);

// The card entries of the "custom_theme" setting: every string member of its "signature_card"
// object. An unreadable theme is logged and gives the empty map; members that are not strings
// are logged and skipped.
BrandConfig brandingFromCustomTheme(const Context& ctx, const SettingsMap& settings);

// The custom theme's entries, then the account's primary colour and icon, then the fixed
// overrides of the partner health-care network's themes. `legal_weight` is the normalised one
// (lower case, "ses" for the empty or "standard" weight); `theme_name` is the account theme's
// name, empty when none. Never fails.
BrandConfig BrandConfigFromEntitySettings(const Context& ctx, std::string_view legal_weight,
                                          std::string_view theme_name, const api::EntitySettings& settings);

}  // namespace norvanta::operations
