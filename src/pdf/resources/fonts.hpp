#pragma once
// The TrueType faces the rasters are drawn with: a regular and a bold sans-serif face of
// Helvetica's metrics, carried inside the program.
#include <string_view>

namespace norvanta::pdf::resources {

std::string_view RegularFont();
std::string_view BoldFont();

}  // namespace norvanta::pdf::resources
