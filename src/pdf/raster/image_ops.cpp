/*
 * Turns and resamples RGBA images held in memory, leaving the input untouched and returning a
 * separate image. ScaleImageToFit reduces a bounding box to a single width and hands that to
 * ScaleImage, so both ways of scaling share one size check and one filter.
 */
#include "pdf/raster/image_ops.hpp"

#include <algorithm>
#include <cmath>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>

namespace norvanta::pdf::raster {

Result<Image> RotateImage(const Image& image, double angle) {
  // NaN and infinite angles fail here as well, since fmod gives NaN for them and NaN differs from
  // 0.
  if (std::fmod(angle, 90.0) != 0) return Fail("image can only be rotated by 90 degree increments");
  // fmod keeps the sign of the angle, so -90 becomes 270 after the addition and 450 becomes 90.
  // From here on the value is exactly 0, 90, 180 or 270.
  double turns = std::fmod(angle, 360.0);
  if (turns < 0) turns += 360.0;
  if (turns == 0) return image;
  const int w = image.width;
  const int h = image.height;
  const bool swap = turns != 180.0;
  Result<Image> out = NewImage(swap ? h : w, swap ? w : h);
  if (!out) return Fail(out.error());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Rgba p = image.At(x, y);
      if (turns == 90.0) {
        // In a 3 × 2 image the top left pixel (0, 0) moves to (1, 0), the top right corner of the
        // 2 × 3 result.
        out->Set(h - 1 - y, x, p);
      } else if (turns == 180.0) {
        out->Set(w - 1 - x, h - 1 - y, p);
      } else {
        out->Set(y, w - 1 - x, p);
      }
    }
  }
  return out;
}

Result<Image> ScaleImage(const Image& image, double width) {
  NV_TRY(CheckImageSize(image.width, image.height));
  const double factor = width / image.width;
  const double w = std::floor(image.width * factor);
  const double h = std::floor(image.height * factor);
  // The limits are tested while the sizes are still doubles, because converting NaN or an
  // out-of-range double to an integer is undefined.
  if (!std::isfinite(w) || !std::isfinite(h) || w > kMaxImageSide || h > kMaxImageSide) {
    return Fail("scaled image size exceeds the limit");
  }
  Result<Image> out = NewImage(static_cast<long long>(w), static_cast<long long>(h));
  if (!out) return Fail(out.error());
  // Straight alpha in and out; the resampler weights colours by alpha internally.
  const int ok = stbir_resize_uint8_generic(
      image.pixels.data(), image.width, image.height, image.width * 4, out->pixels.data(), out->width, out->height,
      out->width * 4, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return Fail("scale image: resampling failed");
  return out;
}

Result<Image> ScaleImageToFit(const Image& image, double max_width, double max_height) {
  NV_TRY(CheckImageSize(image.width, image.height));
  // The smaller ratio keeps both sides inside the box: a 400 × 100 image in a 200 × 100 box gets
  // min(0.5, 1) = 0.5 and becomes 200 × 50.
  const double factor = std::min(max_width / image.width, max_height / image.height);
  return ScaleImage(image, image.width * factor);
}

}  // namespace norvanta::pdf::raster
