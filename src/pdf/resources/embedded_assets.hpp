#pragma once
// The files the engine carries inside the program: brand themes ("themes/<key>"), translation
// tables ("i18n/<locale>"), brand logos ("brand_logo/<name>"), card badges ("card_badge/<name>")
// and the two faces of the rasters ("fonts/regular", "fonts/bold").
#include <optional>
#include <string_view>

namespace norvanta::pdf::resources {

// The bytes of a carried file, or nothing when no file has that name. The bytes live as long
// as the program.
std::optional<std::string_view> EmbeddedAsset(std::string_view name);

}  // namespace norvanta::pdf::resources
