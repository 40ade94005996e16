#pragma once
// Raster images as the engine passes them around: 8-bit RGBA, straight (not premultiplied)
// alpha, rows from the top.
#include <array>
#include <cstdint>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// Bounds on every raster the engine makes or decodes, so that a size taken from outside data
// (a card width, an image header) cannot exhaust memory.
inline constexpr int kMaxImageSide = 16384;
inline constexpr long long kMaxImagePixels = 40'000'000;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A

  Rgba At(int x, int y) const {
    const std::uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  void Set(int x, int y, Rgba c) {
    std::uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
  }
};

// Fails unless 0 < width, height <= kMaxImageSide and width * height <= kMaxImagePixels.
Status CheckImageSize(long long width, long long height);
// A transparent image of that size (CheckImageSize first).
Result<Image> NewImage(long long width, long long height);

}  // namespace norvanta::pdf::raster
