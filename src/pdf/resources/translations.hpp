#pragma once
// The carried translation tables ("de", "en", "fr", "it") and the lookup through overrides and
// the English fallback.
#include <string>
#include <string_view>
#include <vector>

#include "pdf/resources/translation_overrides.hpp"

namespace norvanta::pdf::resources {

inline constexpr std::string_view kFallbackLocale = "en";

// The text of a translation key in a locale. Tried in order: the locale's overrides, the
// locale's carried table, the English overrides, the English table; the key itself when none
// has it. A locale without a carried table still takes its overrides.
std::string Translate(std::string_view locale, std::string_view key, const TranslationOverrides& overrides);

// The text with its first "%s" replaced by the argument, everything else kept as it is. Texts
// from themes, overrides and settings are filled by this, never by a printf-style formatter.
std::string FillPlaceholder(std::string_view text, std::string_view argument);

// The locale, followed by "en" unless it is "en".
std::vector<std::string> LocaleWithFallback(std::string_view locale);

}  // namespace norvanta::pdf::resources
