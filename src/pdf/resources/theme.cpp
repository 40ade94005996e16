/*
 * Maps any theme key to one of the embedded themes and parses an embedded theme from JSON into a
 * flat map. Selection cannot fail, whereas loading takes its key as given and fails on an unknown
 * one, so a free-form key has to be selected first.
 */
#include "pdf/resources/theme.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "pdf/resources/embedded_assets.hpp"

namespace norvanta::pdf::resources {

namespace {

constexpr std::array<std::string_view, 7> kCarriedThemes = {"norvanta", "jev",   "jev-pro-welm", "jev-pro-vadr",
                                                            "pellora",  "corvi", "tarnwell"};

}  // namespace

std::span<const std::string_view> CarriedThemes() { return kCarriedThemes; }

std::string SelectThemeKey(std::string_view key) {
  // Exact matches go first: "jev-pro-welm" also begins with "jev-pro" and would otherwise end up
  // as "jev".
  for (std::string_view carried : kCarriedThemes) {
    if (key == carried) return std::string(carried);
  }
  if (key.starts_with("jev-pro")) return key.ends_with("guest") ? std::string(kDefaultTheme) : std::string("jev");
  return std::string(kDefaultTheme);
}

Result<Theme> LoadCarriedTheme(std::string_view key) {
  const std::string name = "themes/" + std::string(key);
  std::optional<std::string_view> bytes = EmbeddedAsset(name);
  if (!bytes) return Fail(Err::New("no brand theme " + std::string(key)));
  // With exceptions off, malformed JSON gives a discarded value, which is no object and so fails
  // the next check.
  nlohmann::json doc = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Fail(Err::New("parse brand theme " + std::string(key) + ": not a JSON object"));
  Theme theme;
  for (const auto& [k, v] : doc.items()) {
    if (!v.is_string()) return Fail(Err::New("parse brand theme " + std::string(key) + ": " + k + " is not a text"));
    theme.emplace(k, v.get<std::string>());
  }
  return theme;
}

}  // namespace norvanta::pdf::resources
