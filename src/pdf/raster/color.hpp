#pragma once
// Theme colours: six hexadecimal digits (red, green, blue), upper or lower case, with or without
// a leading "#"; three digits stand for six doubled ones. Any other text is opaque black.
#include <string_view>

#include "pdf/raster/image.hpp"

namespace norvanta::pdf::raster {

Rgba ParseHexColor(std::string_view text);

}  // namespace norvanta::pdf::raster
