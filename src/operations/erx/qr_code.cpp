/*
 * Renders a link as a square PNG in two steps: raster::MakeQrCode lays out the modules and
 * raster::EncodePng turns the image into bytes. Each step that can fail ends in its own error
 * text.
 */
#include "operations/erx/qr_code.hpp"

#include <fmt/core.h>

#include "pdf/raster/image_codec.hpp"
#include "pdf/raster/qr_code.hpp"

namespace norvanta::operations::erx {

namespace {

constexpr int kQuietZoneModules = 4;
constexpr int kMaxQRCodeSize = 4096;

}  // namespace

Result<std::string> generateQRCode(std::string_view link, int size) {
  namespace raster = pdf::raster;
  if (size == 0) size = kDefaultQRCodeSize;
  // Checked after 0 has become the default, so 0 passes; 4096 is the largest size accepted, while
  // -1 and 4097 are refused.
  if (size < 0 || size > kMaxQRCodeSize) return Fail(fmt::format("QR code size {} out of range", size));
  auto code = raster::MakeQrCode(link, size, raster::Rgba{0, 0, 0, 0xff}, raster::Rgba{0xff, 0xff, 0xff, 0xff},
                                 raster::QrOptions{raster::QrLevel::Q, kQuietZoneModules});
  if (!code) return Fail("content too long to encode");
  // The code grows past the asked size only when its modules do not fit in it.
  if (code->width != size) return Fail(fmt::format("QR code size {} is too small for {} modules", size, code->width));
  auto png = raster::EncodePng(*code);
  if (!png) return Fail("unable to encode PNG image");
  return png;
}

}  // namespace norvanta::operations::erx
