#pragma once
// Helpers for raster tests: solid and patterned images, colour comparison with a tolerance for
// anti-aliasing, and render contexts.
#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "pdf/raster/image.hpp"
#include "pdf/resources/render_context.hpp"

namespace norvanta::pdf::raster {

inline std::ostream& operator<<(std::ostream& os, const Rgba& c) {
  return os << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

namespace test_support {

inline Image SolidImage(int width, int height, Rgba colour) {
  Image image = NewImage(width, height).value();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.Set(x, y, colour);
  }
  return image;
}

inline bool Near(Rgba a, Rgba b, int tolerance = 2) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance &&
         std::abs(a.a - b.a) <= tolerance;
}

inline resources::RenderContext Render(std::string locale, std::string_view theme,
                                       const std::map<std::string, std::string>& overrides = {}) {
  return resources::RenderContext::Make(std::move(locale), theme, overrides).value();
}

inline constexpr Rgba kWhite{255, 255, 255, 255};

// A pixel expected to have a colour, within the anti-aliasing tolerance.
struct ColourProbe {
  const char* what;
  int x, y;
  Rgba colour;
};

// The probes that do not hold, each as "what: actual colour".
inline std::vector<std::string> FailedProbes(const Image& image, std::initializer_list<ColourProbe> probes,
                                             int tolerance = 3) {
  std::vector<std::string> failed;
  for (const ColourProbe& p : probes) {
    const Rgba got = image.At(p.x, p.y);
    if (!Near(got, p.colour, tolerance)) {
      failed.push_back(std::string(p.what) + ": rgba(" + std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                       std::to_string(got.b) + "," + std::to_string(got.a) + ")");
    }
  }
  return failed;
}

// Whether any pixel of the region is clearly darker than the white panel (text, codes).
inline bool HasInk(const Image& image, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const Rgba p = image.At(x, y);
      if (p.r < 180 && p.g < 180 && p.b < 180) return true;
    }
  }
  return false;
}

}  // namespace test_support
}  // namespace norvanta::pdf::raster
