#pragma once
// Choosing the size at which a text fits on one line.
#include <string_view>

#include "pdf/raster/canvas.hpp"
#include "pdf/raster/font_face.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// Sets on the canvas the carried font at the first of size, size − 0.5, size − 1, ... at which
// the text wraps to exactly one line no wider than width (a text with a line break never does);
// when none fits, the smallest size tried above 0. A font that does not load fails.
Status scaleFontSizeToFit(Canvas& canvas, CarriedFont font, std::string_view text, double size, double width);

}  // namespace norvanta::pdf::raster
