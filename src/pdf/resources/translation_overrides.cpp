/*
 * Reads the locale and key out of override entry names and merges override tables, with the
 * source's text winning.
 */
#include "pdf/resources/translation_overrides.hpp"

namespace norvanta::pdf::resources {

namespace {

bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::optional<OverrideKey> ParseOverrideKey(std::string_view name) {
  constexpr std::string_view kPrefix = "i18n.";
  // After a misfit the search resumes one character further: "i18n.i18n.de.total" fails at 0, then
  // fits at 5 and gives "de" and "total".
  for (size_t at = name.find(kPrefix); at != std::string_view::npos; at = name.find(kPrefix, at + 1)) {
    const size_t loc = at + kPrefix.size();
    // With no room here for two letters and a dot, no later place has it either.
    if (loc + 3 > name.size()) break;
    if (!IsLowerLetter(name[loc]) || !IsLowerLetter(name[loc + 1]) || name[loc + 2] != '.') continue;
    std::string_view rest = name.substr(loc + 3);
    rest = rest.substr(0, rest.find('\n'));
    if (rest.empty()) continue;
    return OverrideKey{std::string(name.substr(loc, 2)), std::string(rest)};
  }
  return std::nullopt;
}

void MergeOverrides(TranslationOverrides& target, const TranslationOverrides& source) {
  for (const auto& [locale, table] : source) {
    TranslationTable& into = target[locale];
    for (const auto& [key, text] : table) into[key] = text;
  }
}

}  // namespace norvanta::pdf::resources
