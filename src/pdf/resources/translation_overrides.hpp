#pragma once
// Translation overrides: texts that replace entries of the carried translation tables, per
// locale. Themes and a signer's brand settings carry them as entries named
// "i18n.<locale>.<translation key>".
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace norvanta::pdf::resources {

using TranslationTable = std::map<std::string, std::string, std::less<>>;
// Locale -> (translation key -> text).
using TranslationOverrides = std::map<std::string, TranslationTable, std::less<>>;

struct OverrideKey {
  std::string locale;
  std::string key;
};

// Reads an override entry's name: the first place where "i18n." is followed by two lower-case
// letters, a "." and at least one character; the key runs from there to the end of the line.
// Nothing when no place fits. A linear scan, safe on texts of any length.
std::optional<OverrideKey> ParseOverrideKey(std::string_view name);

// The override entries of a theme or of a signer's settings.
template <class Map>
TranslationOverrides OverridesOf(const Map& entries) {
  TranslationOverrides out;
  for (const auto& [name, text] : entries) {
    if (std::optional<OverrideKey> k = ParseOverrideKey(name)) out[k->locale][k->key] = text;
  }
  return out;
}

// Puts every entry of `source` into `target`, replacing entries of the same locale and key.
void MergeOverrides(TranslationOverrides& target, const TranslationOverrides& source);

}  // namespace norvanta::pdf::resources
