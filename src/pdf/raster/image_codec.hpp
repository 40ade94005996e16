#pragma once
// Decoding of PNG, JPEG, GIF (first frame) and TIFF images, and PNG encoding. Every decoder
// checks the size an image declares against the raster bounds (image.hpp) before it allocates.
#include <string>
#include <string_view>

#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// Decodes an image of any supported format, chosen by its leading bytes; other data fails
// with "unknown image format".
Result<Image> DecodeImage(std::string_view bytes);

Result<Image> DecodePng(std::string_view bytes);
Result<Image> DecodeJpeg(std::string_view bytes);
Result<Image> DecodeGif(std::string_view bytes);
Result<Image> DecodeTiff(std::string_view bytes);

// The image as an 8-bit RGBA PNG file.
Result<std::string> EncodePng(const Image& image);

}  // namespace norvanta::pdf::raster
