/*
 * Binds a locale, a brand and the access to external resources into one value that drawings query.
 * Make selects the brand first, and a failure there yields no context. Text lookups hand the
 * locale and the brand's overrides to the translation code. Image lookups read the theme value
 * first and turn to the embedded images only when that value is empty.
 */
#include "pdf/resources/render_context.hpp"

#include <optional>

#include "pdf/resources/embedded_assets.hpp"
#include "pdf/resources/translations.hpp"

namespace norvanta::pdf::resources {

namespace {

// The folder of the carried images of an image key, or nothing when it has none.
std::optional<std::string_view> CarriedImageFolder(std::string_view key) {
  if (key == kBrandLogoImage) return "brand_logo/";
  if (key == kCardBadgeImage) return "card_badge/";
  return std::nullopt;
}

}  // namespace

RenderContext::RenderContext(std::string locale, Brand brand, ExternalResources resources)
    : locale_(std::move(locale)), brand_(std::move(brand)), resources_(std::move(resources)) {}

Result<RenderContext> RenderContext::Make(std::string locale, std::string_view branding,
                                          const std::map<std::string, std::string>& overrides,
                                          ExternalResources resources) {
  Result<Brand> brand = Brand::Select(branding, overrides);
  if (!brand) return Fail(brand.error());
  return RenderContext(std::move(locale), std::move(*brand), std::move(resources));
}

std::string RenderContext::Trans(std::string_view key) const { return Translate(locale_, key, brand_.Overrides()); }

std::vector<std::string> RenderContext::GetLocaleWithFallback() const { return LocaleWithFallback(locale_); }

Result<std::string> RenderContext::GetResource(const Context& ctx, std::string_view key) const {
  const std::string value = GetValue(key);
  // Checked before the general case because "_remove_" consists of letters and underscores and
  // would otherwise be decoded as URL-safe Base64.
  if (value == kRemoveImage) return std::string();
  if (!value.empty()) return GetExternalResource(ctx, value);
  std::optional<std::string_view> folder = CarriedImageFolder(key);
  if (!folder) return std::string();
  std::vector<std::string> names;
  // For theme "jev" and locale "de" the order is jev, jev_de, jev_en, norvanta, norvanta_de,
  // norvanta_en. The first name found wins, so a theme's plain image hides its localised ones.
  for (const std::string& theme : GetBrandingWithFallback()) {
    names.push_back(theme);
    for (const std::string& locale : GetLocaleWithFallback()) names.push_back(theme + "_" + locale);
  }
  for (const std::string& name : names) {
    if (std::optional<std::string_view> bytes = EmbeddedAsset(std::string(*folder) + name)) return std::string(*bytes);
  }
  return std::string();
}

Result<std::string> RenderContext::GetExternalResource(const Context& ctx, std::string_view text) const {
  // Qualified because the member of the same name hides the free function here.
  return resources::GetExternalResource(ctx, text, resources_);
}

}  // namespace norvanta::pdf::resources
