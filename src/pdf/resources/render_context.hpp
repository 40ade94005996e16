#pragma once
// What one drawing reads: the locale, the brand (theme and caller overrides) and how external
// resources are obtained. The caller makes one per document or signature and passes it down;
// nothing of it is process-wide, so concurrent requests never see each other's locale or brand.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/resources/brand.hpp"
#include "pdf/resources/external_resource.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::resources {

class RenderContext {
 public:
  // English, the default theme; external resources as installed (InstallExternalResources), here
  // and wherever none are given, so that no drawing is without them by accident.
  RenderContext() = default;
  RenderContext(std::string locale, Brand brand, ExternalResources resources = InstalledExternalResources());

  // Selects the brand (Brand::Select) for the locale; external resources as installed
  // (InstallExternalResources) unless given.
  static Result<RenderContext> Make(std::string locale, std::string_view branding,
                                    const std::map<std::string, std::string>& overrides = {},
                                    ExternalResources resources = InstalledExternalResources());

  const std::string& Locale() const { return locale_; }
  const Brand& GetBrand() const { return brand_; }
  const ExternalResources& Resources() const { return resources_; }

  // The text of a translation key in this locale, with the brand's overrides.
  std::string Trans(std::string_view key) const;
  // A theme value of the brand.
  std::string GetValue(std::string_view key) const { return brand_.GetValue(key); }
  // The locale, followed by "en" unless it is "en".
  std::vector<std::string> GetLocaleWithFallback() const;
  // The chosen theme key, followed by the default theme unless they are the same.
  std::vector<std::string> GetBrandingWithFallback() const { return brand_.WithFallback(); }

  // The bytes of an image key. Its theme value "_remove_" gives no bytes and no error; another
  // value is a resource text (GetExternalResource); no value falls back to the carried images
  // of the key (brand logos and card badges), tried as [theme, theme_<locale>, theme_en,
  // norvanta, norvanta_<locale>, norvanta_en] without repeats. Empty when none exists.
  Result<std::string> GetResource(const Context& ctx, std::string_view key) const;

  Result<std::string> GetExternalResource(const Context& ctx, std::string_view text) const;

 private:
  std::string locale_ = "en";
  Brand brand_;
  ExternalResources resources_ = InstalledExternalResources();
};

// The image keys with carried images.
inline constexpr std::string_view kBrandLogoImage = "signaturePage.brandLogo.image";
inline constexpr std::string_view kCardBadgeImage = "signatureCard.badge.image";
// The theme value that removes an image.
inline constexpr std::string_view kRemoveImage = "_remove_";

}  // namespace norvanta::pdf::resources
