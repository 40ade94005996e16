#pragma once
// Brand themes: flat maps from a theme key ("color.grey100", "signatureCard.badge.image", ...)
// to a text. The program carries seven; any other key selects one of them.
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::pdf::resources {

using Theme = std::map<std::string, std::string, std::less<>>;

// The default theme, whose values stand in for every value another theme leaves out.
inline constexpr std::string_view kDefaultTheme = "norvanta";

// The keys of the carried themes.
std::span<const std::string_view> CarriedThemes();

// The carried theme that a theme key selects: the key itself when it is carried; a key that
// begins with "jev-pro" selects "jev", or the default theme when it also ends with "guest";
// anything else (the empty key too) the default theme.
std::string SelectThemeKey(std::string_view key);

// Parses a carried theme. Fails when no theme of that key is carried or it is not a flat JSON
// object of texts.
Result<Theme> LoadCarriedTheme(std::string_view key);

}  // namespace norvanta::pdf::resources
