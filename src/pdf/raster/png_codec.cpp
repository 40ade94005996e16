/*
 * Converts between PNG bytes and RGBA images through libpng's simplified interface. Decoding reads
 * the header, checks the size and then lets libpng fill an image of that size; encoding runs the
 * writer twice, once to measure and once to write.
 */
#include <png.h>

#include "pdf/raster/image_codec.hpp"

namespace norvanta::pdf::raster {

Result<Image> DecodePng(std::string_view bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    std::string message = png.message;
    png_image_free(&png);
    return Fail("decode png: " + message);
  }
  // Only the header has been read so far, so a small file that claims a huge picture fails before
  // memory for its pixels is taken.
  if (Status size = CheckImageSize(png.width, png.height); !size) {
    png_image_free(&png);
    return Fail(Err::Wrap("decode png", size.error()));
  }
  // Asking for RGBA makes libpng convert palette, grey and 16-bit pictures, so the buffer needs
  // four bytes per pixel whatever the file holds.
  png.format = PNG_FORMAT_RGBA;
  Result<Image> image = NewImage(png.width, png.height);
  if (!image) {
    png_image_free(&png);
    return Fail(image.error());
  }
  if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return Fail("decode png: " + message);
  }
  return image;
}

Result<std::string> EncodePng(const Image& image) {
  NV_TRY(CheckImageSize(image.width, image.height));
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Without a buffer libpng only stores the needed length in size; the second call writes into a
  // string of that length.
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    return Fail(std::string("encode png: ") + png.message);
  }
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return Fail(std::string("encode png: ") + png.message);
  }
  out.resize(size);
  return out;
}

}  // namespace norvanta::pdf::raster
