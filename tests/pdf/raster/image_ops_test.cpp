// Quarter-turn rotation, Catmull-Rom scaling and the raster bounds.
#include <gtest/gtest.h>

#include "pdf/raster/image_ops.hpp"
#include "raster_test_support.hpp"

namespace norvanta::pdf::raster {
namespace {

using test_support::SolidImage;

// A 3 × 2 image whose pixels all differ: red channel x, green channel y.
Image Marked() {
  // Because each pixel names its own position, a pixel found after a rotation tells where it came
  // from.
  Image image = NewImage(3, 2).value();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) image.Set(x, y, Rgba{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7, 255});
  }
  return image;
}

TEST(RotateImage, QuarterTurnsOnly) {
  const Image image = Marked();
  // For a source of 3 × 2, a turn by 90 moves (x, y) to (1 - y, x), so the top-left pixel lands at
  // (1, 0); by -90 it moves to (y, 2 - x), landing at (0, 2). Angles count modulo a full turn, so
  // 450 acts as 90 and 270 as -90.
  const struct {
    double angle;
    bool ok;
    int width, height;
    // where the source's top-left pixel lands
    int x0, y0;
  } cases[] = {
      {45, false, 0, 0, 0, 0},  {0, true, 3, 2, 0, 0},   {360, true, 3, 2, 0, 0},   {-360, true, 3, 2, 0, 0},
      {90, true, 2, 3, 1, 0},   {-90, true, 2, 3, 0, 2}, {270, true, 2, 3, 0, 2},   {180, true, 3, 2, 2, 1},
      {-180, true, 3, 2, 2, 1}, {450, true, 2, 3, 1, 0}, {90.5, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Result<Image> got = RotateImage(image, c.angle);
    ASSERT_EQ(got.has_value(), c.ok) << c.angle;
    if (!c.ok) {
      EXPECT_EQ(got.error().Text(), "image can only be rotated by 90 degree increments");
      // A refused angle has no image to inspect; the zeros in those cases are fillers.
      continue;
    }
    EXPECT_EQ(got->width, c.width) << c.angle;
    EXPECT_EQ(got->height, c.height) << c.angle;
    EXPECT_EQ(got->At(c.x0, c.y0), (Rgba{0, 0, 7, 255})) << c.angle;
  }
  // Clockwise as seen: after a quarter turn the source's bottom-left corner is the top-left one.
  EXPECT_EQ(RotateImage(image, 90)->At(0, 0), (Rgba{0, 1, 7, 255}));
}

TEST(ScaleImage, SizesAndColours) {
  const Rgba red{200, 10, 10, 255};
  const Image image = SolidImage(100, 50, red);
  // The smaller of the two ratios decides: 300 / 100 = 3 and 300 / 50 = 6 give a factor of 3, so
  // 300 × 150.
  Result<Image> fitted = ScaleImageToFit(image, 300, 300);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(fitted->width, 300);
  EXPECT_EQ(fitted->height, 150);
  EXPECT_EQ(fitted->At(150, 75), red);  // a flat image stays flat

  // Here the height decides: 20 / 50 = 0.4 is below 3, so 40 × 20.
  Result<Image> narrow = ScaleImageToFit(image, 300, 20);
  ASSERT_TRUE(narrow.has_value());
  EXPECT_EQ(narrow->width, 40);
  EXPECT_EQ(narrow->height, 20);

  // The width asked for is about 88.89 and the result has 88, so fractions are cut off and not
  // rounded.
  Result<Image> badge = ScaleImage(SolidImage(128, 128, red), 500.0 / 180 * 32);
  ASSERT_TRUE(badge.has_value());
  EXPECT_EQ(badge->width, 88);
  EXPECT_EQ(badge->height, 88);

  // Transparent pixels do not darken their neighbours' colour.
  Image half = SolidImage(4, 4, red);
  for (int y = 0; y < 4; ++y) half.Set(0, y, Rgba{0, 0, 0, 0});
  Result<Image> scaled = ScaleImage(half, 8);
  ASSERT_TRUE(scaled.has_value());
  // At double size, x = 2 maps back to source position 0.75, between the transparent black column
  // 0 and the red column 1. Mixing colours without regard to alpha would pull red below 200.
  const Rgba edge = scaled->At(2, 4);
  EXPECT_GT(edge.a, 0);
  EXPECT_NEAR(edge.r, 200, 3);
}

TEST(ScaleImage, AbsurdSizesFailCleanly) {
  const Image image = SolidImage(10, 10, Rgba{1, 2, 3, 255});
  // A width of 0.5 leaves no whole pixel. NaN compares false with everything, so a plain "too
  // small or too large" test would let it through.
  for (double width :
       {0.0, -5.0, 0.5, 1e9, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(ScaleImage(image, width).has_value()) << width;
  }
  EXPECT_FALSE(ScaleImage(Image{}, 10).has_value());
  // Fitting a height of 10000 into 1 shrinks the width of 1 to 0.0001, which is again less than a
  // pixel.
  EXPECT_FALSE(ScaleImageToFit(SolidImage(1, 10000, Rgba{}), 100, 1).has_value());
}

TEST(RasterBounds, NewImageRejectsAbsurdSizes) {
  const struct {
    long long w, h;
    bool ok;
  } cases[] = {
      {1, 1, true},          {500, 200, true},          {0, 10, false}, {10, -1, false}, {kMaxImageSide + 1, 1, false},
      {10000, 10000, false}, {kMaxImageSide, 100, true}};
  // The limit on a side is inclusive: kMaxImageSide itself is accepted and one more is refused.
  for (const auto& c : cases) EXPECT_EQ(NewImage(c.w, c.h).has_value(), c.ok) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace norvanta::pdf::raster
