/*
 * Paints a signature card from back to front and returns it as an image. The frame, bar and white
 * panel come first, then the badge at the right, the signature image or the name at the top left,
 * and up to three text lines placed from the bottom. The wording of the lower two lines is built
 * by functions that do not touch the canvas, and empty lines are left out. The first failure ends
 * the drawing and is returned.
 */
#include "pdf/raster/signature_card.hpp"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "pdf/raster/canvas.hpp"
#include "pdf/raster/color.hpp"
#include "pdf/raster/fit_text.hpp"
#include "pdf/raster/image_codec.hpp"
#include "pdf/raster/image_ops.hpp"
#include "pdf/raster/layout.hpp"
#include "pdf/resources/translations.hpp"

namespace norvanta::pdf::raster {

namespace {

// ReadCardColours fills these members by position, so changing their order here without changing
// it there would swap colours and still compile.
struct CardColours {
  Rgba bar, rim, legal_weight, free_text, name;
};

CardColours ReadCardColours(const resources::RenderContext& render) {
  return {ParseHexColor(render.GetValue("color.brandPrimary600")), ParseHexColor(render.GetValue("color.grey100")),
          ParseHexColor(render.GetValue("color.grey500")), ParseHexColor(render.GetValue("color.grey600")),
          ParseHexColor(render.GetValue("color.grey900"))};
}

}  // namespace

std::string CardLegalWeightLine(const resources::RenderContext& render, std::string_view weight,
                                std::string_view jurisdiction) {
  // An empty jurisdiction is not looked up, as its key would be the bare prefix; the weight's
  // label is then filled with an empty text.
  const std::string jurisdiction_text =
      jurisdiction.empty() ? std::string() : render.Trans("signatureCard." + std::string(jurisdiction));
  std::string weight_text = render.Trans("signatureCard." + std::string(weight));
  weight_text = resources::FillPlaceholder(weight_text, jurisdiction_text);
  std::string via = render.Trans(weight == "seal" ? "signatureCard.sealedVia" : "signatureCard.signedVia");
  if (!weight_text.empty()) via = resources::FillPlaceholder(via, weight_text);
  return via;
}

namespace {

// Draws a text fitted from `size` down to `max_width`, left edge x, baseline y.
Status DrawFitted(Canvas& canvas, CarriedFont font, std::string_view text, double size, double max_width, Rgba colour,
                  double x, double baseline) {
  // The fitting has to come first: nothing else here chooses a face or size for DrawString.
  NV_TRY(scaleFontSizeToFit(canvas, font, text, size, max_width));
  canvas.SetColor(colour);
  canvas.DrawString(text, x, baseline);
  return {};
}

}  // namespace

std::string FormatCardDate(const model::Time& time) {
  using namespace std::chrono;
  // Adding the offset gives the local clock time before the day is cut off: 23:30 UTC at an offset
  // of two hours is 01:30 of the next day, and that day is printed. Using floor also keeps times
  // before 1970 on the right day.
  const sys_seconds local{seconds(time.UnixSeconds()) + duration_cast<seconds>(time.utc_offset())};
  const year_month_day date{floor<days>(local)};
  return fmt::format("{:02}.{:02}.{:04}", static_cast<unsigned>(date.day()), static_cast<unsigned>(date.month()),
                     static_cast<int>(date.year()));
}

std::string CardFreeTextLineTwo(const model::SignatureOptions& options) {
  std::string line = options.FreeTextLineTwo;
  if (options.AddDate) {
    // The separator is added only after a text, so a date without one stands alone with no leading
    // comma.
    if (!line.empty()) line += ", ";
    line += FormatCardDate(options.SignedAt);
  }
  return line;
}

Result<Image> GenerateSignatureCard(const Context& ctx, const resources::RenderContext& render, double width,
                                    const model::SignatureOptions& options) {
  const CardColours colours = ReadCardColours(render);
  // The label is looked up under the weight's name, so "standard" is turned into "ses" before the
  // bottom line is built.
  const std::string weight = options.LegalWeight == "standard" ? std::string("ses") : options.LegalWeight;

  Result<RasterFrame> frame = NewRasterFrame(width, colours.rim);
  if (!frame) return Fail(frame.error());
  Canvas& canvas = frame->canvas;
  const double w = frame->layout.width, l = frame->layout.height, m = frame->layout.unit;

  canvas.SetColor(colours.bar);
  canvas.AddRoundedRectangle(0, 0, 4 * m, l, 2 * m);
  // Covers the right half of the rounded shape, so the bar has round corners only on its outer
  // left side.
  canvas.AddRectangle(2 * m, 0, 2 * m, l);
  canvas.Fill();
  canvas.SetColor(Rgba{255, 255, 255, 255});
  canvas.AddRoundedRectangle(2 * m, m, w - 3 * m, l - 2 * m, 2 * m);
  canvas.Fill();
  canvas.SetColor(colours.bar);
  // Paints the bar again over the panel's rounded left corners. The white area then begins with a
  // straight edge at 4 units.
  canvas.AddRectangle(2 * m, m, 2 * m, l - 2 * m);
  canvas.Fill();

  Result<std::string> badge_bytes = render.GetResource(ctx, resources::kCardBadgeImage);
  if (!badge_bytes) return Fail(badge_bytes.error());
  // An empty badge resource gives a card without a badge and is not a failure.
  if (!badge_bytes->empty()) {
    Result<Image> badge = DecodePng(*badge_bytes);
    if (!badge) return Fail(badge.error());
    Result<Image> scaled = ScaleImage(*badge, 32 * m);
    if (!scaled) return Fail(scaled.error());
    // The position is counted back from the right edge with the scaled width, which may be a
    // fraction less than 32 units because scaling rounds down.
    canvas.DrawImage(*scaled, static_cast<int>(w - 8 * m - scaled->width), static_cast<int>(8 * m));
  }

  // At a width of 180 the unit is 1 and this is 124: the name runs from 8 to at most 132, which
  // leaves 8 units before the badge at 140.
  const double name_width = w - 56 * m;
  if (!options.SignatureImage.empty()) {
    Result<std::string> bytes = render.GetExternalResource(ctx, options.SignatureImage);
    if (!bytes) return Fail(bytes.error());
    Result<Image> image = DecodeImage(*bytes);
    if (!image) return Fail(image.error());
    Result<Image> fitted = ScaleImageToFit(*image, name_width, 24 * m);
    if (!fitted) return Fail(fitted.error());
    canvas.DrawImage(*fitted, static_cast<int>(8 * m), static_cast<int>(8 * m));
  } else {
    // The e-mail stands in for a missing name; with neither, the place stays blank.
    const std::string& name = options.Name.empty() ? options.Email : options.Name;
    if (!name.empty()) {
      NV_TRY(scaleFontSizeToFit(canvas, CarriedFont::kBold, name, 12 * m, name_width));
      canvas.SetColor(colours.name);
      // The baseline follows the fitted line height, so a long name that was shrunk stays near the
      // top edge.
      canvas.DrawString(name, 8 * m, 6 * m + canvas.LineHeight());
    }
  }

  if (!options.HideBottomLineOne) {
    const std::string line = CardLegalWeightLine(render, weight, options.Jurisdiction);
    if (!line.empty()) {
      NV_TRY(
          DrawFitted(canvas, CarriedFont::kRegular, line, 6 * m, w - 16 * m, colours.legal_weight, 8 * m, l - 8 * m));
    }
  }

  // The text lines have fixed baselines 8, 18 and 30 units above the bottom, which is 64, 54 and
  // 42 on a card 180 wide and 72 high. A line that is left out leaves its place empty and moves no
  // other.
  const std::string line_two = CardFreeTextLineTwo(options);
  if (!line_two.empty()) {
    NV_TRY(
        DrawFitted(canvas, CarriedFont::kRegular, line_two, 8 * m, w - 16 * m, colours.free_text, 8 * m, l - 18 * m));
  }
  if (!options.FreeTextLineOne.empty()) {
    // Limited to name_width, this line stays left of the badge's column, while the two below it
    // may run to 8 units from the right edge.
    NV_TRY(DrawFitted(canvas, CarriedFont::kBold, options.FreeTextLineOne, 8 * m, name_width, colours.free_text, 8 * m,
                      l - 30 * m));
  }
  return canvas.ToImage();
}

}  // namespace norvanta::pdf::raster
