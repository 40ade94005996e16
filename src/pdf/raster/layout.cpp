#include "pdf/raster/layout.hpp"

#include <fmt/format.h>

#include "pdf/raster/image.hpp"

namespace norvanta::pdf::raster {

Result<RasterLayout> LayoutForWidth(double width) {
  if (!std::isfinite(width) || width < 2.5 || width > kMaxImageSide) {
    return Fail(fmt::format("invalid raster width {}", width));
  }
  return RasterLayout{width, width / 2.5, width / 180};
}

}  // namespace norvanta::pdf::raster
