#include "pdf/raster/fit_text.hpp"

namespace norvanta::pdf::raster {

Status scaleFontSizeToFit(Canvas& canvas, CarriedFont font, std::string_view text, double size, double width) {
  Result<FontFace> face = CarriedFontFace(font, size);
  if (!face) return Fail(face.error());
  for (double s = size;;) {
    canvas.SetFontFace(face->WithSize(s));
    s -= 0.5;
    if (s <= 0) return {};
    // The width test comes first: it is cheap and rules out most sizes of a long text.
    if (text.find('\n') == std::string_view::npos && canvas.MeasureString(text) <= width &&
        canvas.WordWrap(text, width).size() == 1) {
      return {};
    }
  }
}

}  // namespace norvanta::pdf::raster
