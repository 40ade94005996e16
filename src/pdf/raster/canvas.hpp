#pragma once
// A drawing surface for the engine's rasters (signature cards, QR fields): filled shapes,
// images and anti-aliased TrueType text, positions in pixels from the top-left corner.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/raster/font_face.hpp"
#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

class Canvas {
 public:
  // A transparent canvas; the size is checked against the raster bounds.
  static Result<Canvas> New(long long width, long long height);

  Canvas(Canvas&&) noexcept;
  Canvas& operator=(Canvas&&) noexcept;
  ~Canvas();

  int Width() const;
  int Height() const;

  void SetColor(Rgba colour);

  // Shapes are added to the current path and painted together by Fill, which then clears it.
  void AddRectangle(double x, double y, double w, double h);
  void AddRoundedRectangle(double x, double y, double w, double h, double r);
  void Fill();

  // Draws the image with its top-left corner at (x, y), composited over what is there.
  void DrawImage(const Image& image, int x, int y);

  // The face of the following text, and its line height.
  void SetFontFace(const FontFace& face);
  double LineHeight() const { return line_height_; }
  // The advance width of the text in the current face (0 without a face).
  double MeasureString(std::string_view text) const;
  // Draws the text in the current colour with the start of its baseline at (x, y).
  void DrawString(std::string_view text, double x, double y);
  // The text broken into lines no wider than width where spaces allow: first at line breaks,
  // then greedily at runs of spaces; a word longer than the width keeps a line of its own.
  // Lines are trimmed of surrounding spaces.
  std::vector<std::string> WordWrap(std::string_view text, double width) const;

  Image ToImage() const;

  struct Impl;

 private:
  explicit Canvas(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  double line_height_ = 0;
};

}  // namespace norvanta::pdf::raster
