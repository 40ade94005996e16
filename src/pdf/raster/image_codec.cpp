/*
 * Picks the decoder from the leading signature bytes alone.
 */
#include "pdf/raster/image_codec.hpp"

namespace norvanta::pdf::raster {

Result<Image> DecodeImage(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return DecodePng(bytes);
  if (bytes.starts_with("\xff\xd8\xff")) return DecodeJpeg(bytes);
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return DecodeGif(bytes);
  // The explicit length keeps the NUL in the signature; a plain literal would end at it and match
  // on fewer bytes.
  if (bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4))) {
    return DecodeTiff(bytes);
  }
  return Fail("unknown image format");
}

}  // namespace norvanta::pdf::raster
