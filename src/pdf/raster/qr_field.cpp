/*
 * Draws the archive field from back to front: rim, white panel, QR code, then title and
 * description beside the code. Positions are multiples of the frame's unit, so the picture scales
 * with its width. The title is placed from the top, while the description is wrapped and measured
 * first so that it can be placed from the bottom.
 */
#include "pdf/raster/qr_field.hpp"

#include <cmath>

#include "pdf/raster/canvas.hpp"
#include "pdf/raster/color.hpp"
#include "pdf/raster/fit_text.hpp"
#include "pdf/raster/layout.hpp"
#include "pdf/raster/qr_code.hpp"

namespace norvanta::pdf::raster {

Result<Image> generateDigitalArchiveQrCodeField(const Context&, const resources::RenderContext& render,
                                                std::string_view link, double width) {
  const Rgba text = ParseHexColor(render.GetValue("color.grey600"));
  constexpr Rgba kWhite{255, 255, 255, 255};
  Result<RasterFrame> frame = NewRasterFrame(width, ParseHexColor(render.GetValue("color.grey100")));
  if (!frame) return Fail(frame.error());
  Canvas& canvas = frame->canvas;
  const double w = frame->layout.width, l = frame->layout.height, f = frame->layout.unit;

  canvas.SetColor(kWhite);
  canvas.AddRoundedRectangle(f, f, w - 2 * f, l - 2 * f, 2 * f);
  canvas.Fill();

  Result<Image> code = MakeQrCode(link, static_cast<long long>(56 * f), kQrDark, kWhite);
  if (!code) return Fail(code.error());
  canvas.DrawImage(*code, static_cast<int>(8 * f), static_cast<int>(8 * f));
  // Uses the width the code really has, because MakeQrCode returns more pixels than asked for when
  // the symbol has more modules. The text then moves right instead of running into the code.
  const double left = code->width + 16 * f;

  NV_TRY(scaleFontSizeToFit(canvas, CarriedFont::kBold, render.Trans("vellumark.title"), 8 * f, 100 * f));
  canvas.SetColor(text);
  canvas.DrawString(render.Trans("vellumark.title"), left, 8 * f + canvas.LineHeight());

  Result<FontFace> regular = CarriedFontFace(CarriedFont::kRegular, 8 * f);
  if (!regular) return Fail(regular.error());
  // The face has to be set before the line height is read and the text is wrapped, as both are
  // measured with it.
  canvas.SetFontFace(*regular);
  const double line = canvas.LineHeight();
  const std::vector<std::string> lines = canvas.WordWrap(render.Trans("vellumark.description"), 100 * f);
  // The extra half line stands between lines but not after the last: three lines take 3 × 1.5 −
  // 0.5 = 4 line heights.
  const double block = static_cast<double>(lines.size()) * line * 1.5 - 0.5 * line;
  double baseline = l - 10 * f - block + line;
  for (const std::string& text_line : lines) {
    canvas.DrawString(text_line, left, baseline);
    baseline += line * 1.5;
  }
  return canvas.ToImage();
}

}  // namespace norvanta::pdf::raster
