// The archive QR field (read back with zbarimg) and the QR code images.
#include <gtest/gtest.h>

#include "pdf/pdf_test_support.hpp"
#include "pdf/raster/image_codec.hpp"
#include "pdf/raster/qr_code.hpp"
#include "pdf/raster/qr_field.hpp"
#include "raster_test_support.hpp"

namespace norvanta::pdf::raster {
namespace {

using test_support::HasInk;
using test_support::kWhite;
using test_support::Near;
using test_support::Render;

// The expected decoding result, compared byte for byte. Its lower-case letters are outside QR's
// alphanumeric set, so the link has to be encoded as bytes.
constexpr std::string_view kLink =
    "https://archive.example/d/Ab3dEf5hIj7#key=8Jx1WQ-Zk2Vb7cLr4TnPq9sYd3uHe6fGm0aXo5iKw";

// Decodes with an outside reader, so the drawing is not checked by the code that made it. A failed
// run is recorded here and the output still returned, so the caller's comparison goes on.
std::string Zbar(const Image& image) {
  pdf::test_support::ScratchDir dir;
  const auto path = dir.Put("field.png", EncodePng(image).value());
  // --raw prints the payload without the symbology prefix and -q drops the statistics, which
  // leaves the link and a line break to strip.
  pdf::test_support::ToolRun run = pdf::test_support::RunTool({"zbarimg", "--raw", "-q", path.string()});
  EXPECT_EQ(run.status, 0) << run.errors;
  std::string out = run.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(QrField, LayoutAndDecoding) {
  Result<Image> field = generateDigitalArchiveQrCodeField(Context(), Render("de", "norvanta"), kLink, 500);
  ASSERT_TRUE(field.has_value()) << field.error().Text();
  ASSERT_EQ(field->width, 500);
  ASSERT_EQ(field->height, 200);
  EXPECT_EQ(Zbar(*field), kLink);

  const Rgba dark = kQrDark;
  const Rgba grey100{0xef, 0xf3, 0xf6, 255};
  // The probe pairs at 21/22 and 176/177 pin the code's edges to the pixel: 176 - 22 + 1 = 155
  // columns and rows. The three dark corners are finder patterns; the fourth corner has none, so
  // its colour would depend on the link.
  EXPECT_EQ(test_support::FailedProbes(*field,
                                       {
                                           {"rim", 250, 1, grey100},
                                           {"rim left", 1, 100, grey100},
                                           {"panel", 10, 100, kWhite},
                                           {"code top-left", 22, 22, dark},
                                           {"before the code", 21, 22, kWhite},
                                           {"code top-right", 176, 22, dark},
                                           {"after the code", 177, 22, kWhite},
                                           {"code bottom-left", 22, 176, dark},
                                           {"below the code", 22, 177, kWhite},
                                       },
                                       2),
            std::vector<std::string>{});
  EXPECT_TRUE(HasInk(*field, 199, 22, 480, 50));     // the title, top at 8f
  EXPECT_TRUE(HasInk(*field, 199, 140, 480, 173));   // the description, ending at l - 10f
  EXPECT_FALSE(HasInk(*field, 178, 0, 199, 200));    // nothing left of q + 16f
  // HasInk looks at red, green and blue but not alpha, so a transparent pixel stored as black
  // would count as ink.
  EXPECT_FALSE(HasInk(*field, 199, 179, 490, 196));  // the rounded corners are transparent: stay inside
}

TEST(QrField, SizesAndThemes) {
  // The width comes to 416.67 and the height, two fifths of it, to 166.67; both are cut to whole
  // pixels, not rounded up.
  Result<Image> small = generateDigitalArchiveQrCodeField(Context(), Render("en", "jev"), kLink, 2.5 * 60 * 200 / 72);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(small->width, 416);
  EXPECT_EQ(small->height, 166);
  EXPECT_EQ(Zbar(*small), kLink);

  Result<Image> recoloured =
      generateDigitalArchiveQrCodeField(Context(), Render("en", "norvanta", {{"color.grey100", "ff0000"}}), kLink, 500);
  ASSERT_TRUE(recoloured.has_value());
  EXPECT_TRUE(Near(recoloured->At(250, 1), Rgba{255, 0, 0, 255}, 2));

  for (double width : {0.0, -1.0, 1e9}) {
    EXPECT_FALSE(generateDigitalArchiveQrCodeField(Context(), Render("en", ""), kLink, width).has_value()) << width;
  }
  // A QR symbol holds at most 2953 bytes, so this link cannot be encoded at any version.
  EXPECT_FALSE(generateDigitalArchiveQrCodeField(Context(), Render("en", ""), std::string(5000, 'x'), 500).has_value());
}

TEST(QrCode, SideColoursAndLimits) {
  const Rgba grey{0xdd, 0xdd, 0xdd, 255};
  // Symbols have 21, 25, ... 177 modules a side and none of these divides 155, so whole pixels per
  // module could not fill the side that is asked for.
  Result<Image> code = MakeQrCode(kLink, 155, kQrDark, grey);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->width, 155);
  EXPECT_EQ(code->height, 155);
  EXPECT_EQ(code->At(0, 0), kQrDark);  // no quiet zone: the finder pattern starts at the edge
  bool has_light = false;
  for (int x = 0; x < 155; ++x) has_light = has_light || code->At(x, 50) == grey;
  EXPECT_TRUE(has_light);

  // Even the smallest symbol has 21 modules a side, so the result outgrows the request; a caller
  // must take the size from the image.
  Result<Image> tiny = MakeQrCode(kLink, 5, kQrDark, kWhite);
  ASSERT_TRUE(tiny.has_value());
  EXPECT_GT(tiny->width, 5);  // never fewer pixels than modules
  EXPECT_EQ(tiny->width, tiny->height);

  EXPECT_FALSE(MakeQrCode(kLink, 0, kQrDark, kWhite).has_value());
  // '#' forces byte mode. 4000 characters of the alphanumeric set would still fit, as its limit is
  // 4296.
  EXPECT_FALSE(MakeQrCode(std::string(4000, '#'), 155, kQrDark, kWhite).has_value());
}

}  // namespace
}  // namespace norvanta::pdf::raster
