/*
 * Hands out the embedded ICC profile as a view, empty when the asset is absent.
 */
#include "pdf/pdfa/srgb_profile.hpp"

#include "pdf/resources/embedded_assets.hpp"

namespace norvanta::pdf::pdfa {

std::string_view SrgbProfile() { return resources::EmbeddedAsset("icc/srgb").value_or(std::string_view()); }

}  // namespace norvanta::pdf::pdfa
