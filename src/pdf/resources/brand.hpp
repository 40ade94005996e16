#pragma once
// One selection of a brand theme with a caller's overrides: the values and translation
// overrides that a drawing reads. A Brand is immutable once made, so each document (each
// request of the Local API) carries its own and none can see another's.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/resources/theme.hpp"
#include "pdf/resources/translation_overrides.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::resources {

class Brand {
 public:
  // The default theme without overrides.
  Brand();

  // Selects the theme for a theme key (SelectThemeKey: a key that is not carried is no
  // error) with the caller's overrides of theme values, which take precedence over
  // everything else. The translation overrides are those of the default theme, then of the
  // chosen theme, then of the caller's overrides, later ones replacing earlier ones.
  static Result<Brand> Select(std::string_view key, const std::map<std::string, std::string>& overrides = {});

  // The chosen theme key.
  const std::string& Key() const { return key_; }

  // The caller's overrides when they hold the key (also with an empty value); else the chosen
  // theme's value; else the default theme's; else "".
  std::string GetValue(std::string_view key) const;

  // The chosen theme key, followed by the default theme unless they are the same.
  std::vector<std::string> WithFallback() const;

  const TranslationOverrides& Overrides() const { return translation_overrides_; }

 private:
  std::string key_;
  Theme theme_;
  Theme default_theme_;
  Theme external_;
  TranslationOverrides translation_overrides_;
};

}  // namespace norvanta::pdf::resources
