/*
 * Layers a caller's values over a chosen theme and the default theme. Select loads the themes and
 * merges their translation overrides once; GetValue searches the three separate layers at each
 * call.
 */
#include "pdf/resources/brand.hpp"

namespace norvanta::pdf::resources {

namespace {

// Null means the key is absent, which GetValue must tell apart from a present but empty value. The
// pointer is good only while the theme lives unchanged.
const std::string* ThemeValue(const Theme& theme, std::string_view key) {
  auto it = theme.find(key);
  return it == theme.end() ? nullptr : &it->second;
}

}  // namespace

Brand::Brand() : key_(kDefaultTheme) {
  // A failed load is not reported here: the theme stays empty and GetValue returns "".
  if (Result<Theme> theme = LoadCarriedTheme(kDefaultTheme)) default_theme_ = std::move(*theme);
  theme_ = default_theme_;
  translation_overrides_ = OverridesOf(default_theme_);
}

Result<Brand> Brand::Select(std::string_view key, const std::map<std::string, std::string>& overrides) {
  Brand brand;
  brand.key_ = SelectThemeKey(key);
  // Loaded again because the constructor drops the error, which Select has to return.
  Result<Theme> fallback = LoadCarriedTheme(kDefaultTheme);
  if (!fallback) return Fail(fallback.error());
  brand.default_theme_ = std::move(*fallback);
  if (brand.key_ == kDefaultTheme) {
    brand.theme_ = brand.default_theme_;
  } else {
    Result<Theme> chosen = LoadCarriedTheme(brand.key_);
    if (!chosen) return Fail(chosen.error());
    brand.theme_ = std::move(*chosen);
  }
  brand.external_ = Theme(overrides.begin(), overrides.end());

  brand.translation_overrides_ = OverridesOf(brand.default_theme_);
  MergeOverrides(brand.translation_overrides_, OverridesOf(brand.theme_));
  MergeOverrides(brand.translation_overrides_, OverridesOf(brand.external_));
  return brand;
}

std::string Brand::GetValue(std::string_view key) const {
  if (const std::string* v = ThemeValue(external_, key)) return *v;
  if (const std::string* v = ThemeValue(theme_, key)) return *v;
  if (key_ != kDefaultTheme) {
    if (const std::string* v = ThemeValue(default_theme_, key)) return *v;
  }
  return {};
}

std::vector<std::string> Brand::WithFallback() const {
  std::vector<std::string> out{key_};
  if (key_ != kDefaultTheme) out.emplace_back(kDefaultTheme);
  return out;
}

}  // namespace norvanta::pdf::resources
