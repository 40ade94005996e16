#pragma once
// The frame shared by the engine's rasters (signature cards, QR fields): 2.5 times as wide as
// high, sizes in units of width / 180.
#include <cmath>

#include "pdf/raster/canvas.hpp"
#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

struct RasterLayout {
  double width = 0;   // w
  double height = 0;  // w / 2.5
  double unit = 0;    // w / 180
};

// The layout for a width in pixels; fails for a width that is not a number, below one pixel or
// beyond the raster bounds.
Result<RasterLayout> LayoutForWidth(double width);

struct RasterFrame {
  RasterLayout layout;
  Canvas canvas;
};

// A canvas of ⌊w⌋ × ⌊w / 2.5⌋ pixels with the rim painted: a rounded rectangle over the whole
// canvas, corner radius 2 units.
Result<RasterFrame> NewRasterFrame(double width, Rgba rim);

}  // namespace norvanta::pdf::raster
