/*
 * Checks raster dimensions against the shared bounds and allocates zeroed, hence fully
 * transparent, images.
 */
#include "pdf/raster/image.hpp"

#include <fmt/format.h>

namespace norvanta::pdf::raster {

Status CheckImageSize(long long width, long long height) {
  if (width <= 0 || height <= 0) return Fail(fmt::format("invalid image size {}x{}", width, height));
  // The sides are tested before the product, which keeps the multiplication small: 8000 x 5000 is
  // exactly the pixel limit and passes, 8000 x 5001 fails.
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return Fail(fmt::format("image size {}x{} exceeds the limit", width, height));
  }
  return {};
}

Result<Image> NewImage(long long width, long long height) {
  NV_TRY(CheckImageSize(width, height));
  Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
  return image;
}

}  // namespace norvanta::pdf::raster
