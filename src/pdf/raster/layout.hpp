#pragma once
// The frame shared by the engine's rasters (signature cards, QR fields): 2.5 times as wide as
// high, sizes in units of width / 180.
#include <cmath>

#include "platform/errors/err.hpp"

namespace norvanta::pdf::raster {

struct RasterLayout {
  double width = 0;   // w
  double height = 0;  // w / 2.5
  double unit = 0;    // w / 180
};

// The layout for a width in pixels; fails for a width that is not a number, below one pixel or
// beyond the raster bounds.
Result<RasterLayout> LayoutForWidth(double width);

}  // namespace norvanta::pdf::raster
