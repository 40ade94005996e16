// Image decoding: PNG, JPEG, GIF and TIFF from outside bytes. A decoded image keeps to the
// raster bounds and has all its pixels, and its PNG encoding decodes to the same pixels.
#include "fuzz_support.hpp"
#include "pdf/raster/image_codec.hpp"

namespace {

void CheckDecoded(const norvanta::Result<norvanta::pdf::raster::Image>& image) {
  using namespace norvanta;
  using namespace norvanta::pdf::raster;
  if (!image) return;
  fuzz::Require(image->width > 0 && image->height > 0 && image->width <= kMaxImageSide &&
                    image->height <= kMaxImageSide &&
                    static_cast<long long>(image->width) * image->height <= kMaxImagePixels,
                "a decoded image keeps to the bounds");
  fuzz::Require(image->pixels.size() == static_cast<std::size_t>(image->width) * image->height * 4,
                "a decoded image has all its pixels");
  auto png = EncodePng(*image);
  fuzz::Require(png.has_value(), "a decoded image encodes");
  auto again = DecodePng(*png);
  fuzz::Require(
      again && again->width == image->width && again->height == image->height && again->pixels == image->pixels,
      "an encoded image decodes to the same pixels");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta::pdf::raster;
  const std::string_view bytes = norvanta::fuzz::Text(data, size);
  CheckDecoded(DecodeImage(bytes));
  // The format-specific decoders see every input too, not only what starts like their format.
  if (size > 0) {
    switch (data[0] & 3) {
      case 0:
        (void)DecodePng(bytes);
        break;
      case 1:
        (void)DecodeJpeg(bytes);
        break;
      case 2:
        (void)DecodeGif(bytes);
        break;
      default:
        (void)DecodeTiff(bytes);
        break;
    }
  }
  return 0;
}
