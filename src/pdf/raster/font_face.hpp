#pragma once
// A TrueType face at one size, ready for a canvas. Sizes are in pixels: faces are made at 72
// dots per inch, so one point is one pixel, and without hinting.
#include <memory>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// The faces the program carries (resources/fonts.hpp).
enum class CarriedFont { kRegular, kBold };

class FontFace {
 public:
  // The size in pixels.
  double Size() const { return size_; }
  // The distance between baselines of consecutive lines: the face's height metric, which is
  // its em size.
  double LineHeight() const { return size_; }
  // The same parsed face at another size.
  FontFace WithSize(double size) const { return FontFace(shared_, size); }

  struct Shared;
  const std::shared_ptr<const Shared>& shared() const { return shared_; }

 private:
  friend Result<FontFace> LoadFontFace(std::string_view, double);
  friend Result<FontFace> CarriedFontFace(CarriedFont, double);
  FontFace(std::shared_ptr<const Shared> shared, double size) : shared_(std::move(shared)), size_(size) {}
  std::shared_ptr<const Shared> shared_;
  double size_ = 0;
};

// Parses TrueType font bytes (copied) and makes a face of the given size.
Result<FontFace> LoadFontFace(std::string_view bytes, double size);

// A face the program carries, at the given size: parsed once and shared by every drawing of the
// process (cairo serialises the use of one face by concurrent drawings). A face parsed anew for
// each drawing stays alive in cairo's cache of scaled fonts, a few hundred of them, each with
// its own copy of the font: a long-running server would hold that memory for good.
Result<FontFace> CarriedFontFace(CarriedFont font, double size);

}  // namespace norvanta::pdf::raster
