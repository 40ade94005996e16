/*
 * Looks up both font faces among the embedded assets; a missing asset gives an empty view, not an
 * error.
 */
#include "pdf/resources/fonts.hpp"

#include "pdf/resources/embedded_assets.hpp"

namespace norvanta::pdf::resources {

std::string_view RegularFont() { return EmbeddedAsset("fonts/regular").value_or(std::string_view()); }
std::string_view BoldFont() { return EmbeddedAsset("fonts/bold").value_or(std::string_view()); }

}  // namespace norvanta::pdf::resources
