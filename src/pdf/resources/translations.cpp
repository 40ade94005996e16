/*
 * Answers translation lookups from two layers, the caller's overrides and the embedded tables,
 * first for the wanted locale and then for English. The embedded tables are built on the first
 * lookup that the overrides do not answer. Since the key itself is the last resort, a lookup has
 * no failure to report.
 */
#include "pdf/resources/translations.hpp"

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "pdf/resources/embedded_assets.hpp"

namespace norvanta::pdf::resources {

namespace {

// The carried tables, parsed once on first use and never changed afterwards, so lookups from
// concurrent requests share them without a lock.
const std::map<std::string, TranslationTable, std::less<>>& CarriedTables() {
  static const auto tables = [] {
    std::map<std::string, TranslationTable, std::less<>> out;
    for (const char* locale : {"de", "en", "fr", "it"}) {
      std::optional<std::string_view> bytes = EmbeddedAsset(std::string("i18n/") + locale);
      if (!bytes) continue;
      nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
      if (!doc.is_object()) continue;  // a table that does not parse counts as absent
      TranslationTable& table = out[locale];
      for (const auto& [key, text] : doc.items()) {
        // An entry that is not a text is skipped alone; the rest of its table stays usable.
        if (text.is_string()) table.emplace(key, text.get<std::string>());
      }
    }
    return out;
  }();
  return tables;
}

// Returns a pointer into the table, so null means "no entry" while an empty text still counts as
// found. The pointer is good only as long as the table is.
const std::string* FindTranslation(const auto& tables, std::string_view outer, std::string_view key) {
  auto t = tables.find(outer);
  if (t == tables.end()) return nullptr;
  auto e = t->second.find(key);
  return e == t->second.end() ? nullptr : &e->second;
}

}  // namespace

std::string Translate(std::string_view locale, std::string_view key, const TranslationOverrides& overrides) {
  if (const std::string* text = FindTranslation(overrides, locale, key)) return *text;
  if (const std::string* text = FindTranslation(CarriedTables(), locale, key)) return *text;
  // Ends the recursion, whose second round runs with "en". A key missing for "fr" therefore comes
  // back as itself only after the English overrides and table have been tried.
  if (locale == kFallbackLocale) return std::string(key);
  return Translate(kFallbackLocale, key, overrides);
}

std::string FillPlaceholder(std::string_view text, std::string_view argument) {
  const size_t at = text.find("%s");
  // Only the first mark is filled and the argument is not scanned: "%s of %s" with "3" gives "3 of
  // %s".
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out.append(argument).append(text.substr(at + 2));
  return out;
}

std::vector<std::string> LocaleWithFallback(std::string_view locale) {
  std::vector<std::string> out{std::string(locale)};
  if (locale != kFallbackLocale) out.emplace_back(kFallbackLocale);
  return out;
}

}  // namespace norvanta::pdf::resources
