// Word wrapping, measuring and fitting text sizes on a canvas.
#include <gtest/gtest.h>

#include "pdf/raster/canvas.hpp"
#include "pdf/raster/fit_text.hpp"
#include "pdf/resources/fonts.hpp"

namespace norvanta::pdf::raster {
namespace {

// value() ends the test with an exception or an abort if the canvas cannot be made; 400 × 100 is
// within the sizes the raster code accepts.
Canvas NewCanvas() { return Canvas::New(400, 100).value(); }

TEST(FitText, SizesChosenInHalfSteps) {
  Canvas canvas = NewCanvas();
  // Must be the same font that CarriedFont::kBold stands for: the size is chosen with the carried
  // face and measured again below with a face loaded from these bytes.
  const std::string_view bold = resources::BoldFont();
  const CarriedFont carried = CarriedFont::kBold;

  ASSERT_TRUE(scaleFontSizeToFit(canvas, carried, "Jane", 20, 1000).has_value());
  EXPECT_EQ(canvas.LineHeight(), 20);  // fits at the start size

  ASSERT_TRUE(scaleFontSizeToFit(canvas, carried, "a\nb", 10, 1000).has_value());
  EXPECT_EQ(canvas.LineHeight(), 0.5);  // a line break never fits: the smallest size tried

  const std::string long_text = "A rather long name that cannot fit at the start size";
  ASSERT_TRUE(scaleFontSizeToFit(canvas, carried, long_text, 40, 300).has_value());
  const double chosen = canvas.LineHeight();
  EXPECT_LT(chosen, 40);
  EXPECT_LE(canvas.MeasureString(long_text), 300);
  // Half a step above the chosen size the text must overflow again. That size was among those
  // tried, because chosen was just shown to be below the start size of 40.
  canvas.SetFontFace(LoadFontFace(bold, chosen + 0.5).value());
  EXPECT_GT(canvas.MeasureString(long_text), 300);  // the first size that fits, not a smaller one

  EXPECT_FALSE(LoadFontFace("not a font", 10).has_value());
  EXPECT_FALSE(LoadFontFace(bold, 0).has_value());
  EXPECT_FALSE(CarriedFontFace(carried, 0).has_value());
}

TEST(FitText, WordWrapBreaksAtSpacesAndLineBreaks) {
  Canvas canvas = NewCanvas();
  canvas.SetFontFace(LoadFontFace(resources::RegularFont(), 10).value());
  // Measured instead of written as a number, so "one two" fits its width exactly and the first
  // case also proves that the limit is inclusive.
  const double two_words = canvas.MeasureString("one two");
  const struct {
    std::string text;
    double width;
    std::vector<std::string> lines;
  } cases[] = {
      {"one two three", two_words, {"one two", "three"}},
      {"one two three", 1000, {"one two three"}},
      {"  one   two  ", 1000, {"one   two"}},
      {"a\n\nb", 1000, {"a", "b"}},
      {"unbreakable-long-word next", 5, {"unbreakable-long-word", "next"}},
      {"", 100, {}},
  };
  // The cases fix the finer rules: outer spaces go but inner runs stay, an empty line yields no
  // entry, a word wider than the limit gets a line of its own uncut, and empty text gives no
  // lines.
  for (const auto& c : cases) EXPECT_EQ(canvas.WordWrap(c.text, c.width), c.lines) << c.text;
}

TEST(FitText, InvalidTextIsDrawnNotDropped) {
  // Invalid UTF-8 must not stop later drawing on the same canvas.
  Canvas canvas = NewCanvas();
  canvas.SetFontFace(LoadFontFace(resources::RegularFont(), 30).value());
  canvas.SetColor(Rgba{0, 0, 0, 255});
  canvas.DrawString("bad \xff\xfe text", 5, 40);
  // C3 opens a two-byte sequence and 28 cannot continue it, yet the text must still measure wider
  // than nothing.
  EXPECT_GT(canvas.MeasureString("\xc3\x28"), 0);
  canvas.DrawString("MMMM", 5, 90);
  const Image image = canvas.ToImage();
  bool ink = false;
  // Looks around the second baseline at y = 90, clear of the first string at y = 40, so ink found
  // here comes from the later drawing.
  for (int y = 60; y < 95 && !ink; ++y) {
    for (int x = 5; x < 100 && !ink; ++x) ink = image.At(x, y).a > 200;
  }
  EXPECT_TRUE(ink);
}

}  // namespace
}  // namespace norvanta::pdf::raster
