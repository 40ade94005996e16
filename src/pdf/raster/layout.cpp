/*
 * Derives the frame of a raster from its width alone: LayoutForWidth fixes height and unit, and
 * NewRasterFrame sizes a canvas by them and paints the rim, over which the callers then draw.
 */
#include "pdf/raster/layout.hpp"

#include <fmt/format.h>

#include "pdf/raster/image.hpp"

namespace norvanta::pdf::raster {

Result<RasterLayout> LayoutForWidth(double width) {
  // The lower bound of 2.5 keeps the height at one pixel or more, since the canvas size drops the
  // fraction.
  if (!std::isfinite(width) || width < 2.5 || width > kMaxImageSide) {
    return Fail(fmt::format("invalid raster width {}", width));
  }
  return RasterLayout{width, width / 2.5, width / 180};
}

Result<RasterFrame> NewRasterFrame(double width, Rgba rim) {
  Result<RasterLayout> layout = LayoutForWidth(width);
  if (!layout) return Fail(layout.error());
  Result<Canvas> canvas = Canvas::New(static_cast<long long>(layout->width), static_cast<long long>(layout->height));
  if (!canvas) return Fail(canvas.error());
  canvas->SetColor(rim);
  canvas->AddRoundedRectangle(0, 0, layout->width, layout->height, 2 * layout->unit);
  canvas->Fill();
  return RasterFrame{*layout, std::move(*canvas)};
}

}  // namespace norvanta::pdf::raster
