/*
 * Encodes a text with libqrencode and enlarges the module matrix to a square image without a
 * margin. Each pixel looks up its module by integer scaling, so module edges stay hard and no
 * blended colours appear.
 */
#include "pdf/raster/qr_code.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace norvanta::pdf::raster {

namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

Result<Image> MakeQrCode(std::string_view text, long long side, Rgba dark, Rgba light) {
  if (side <= 0) return Fail("qr code: invalid size");
  const std::string data(text);
  // QRcode_encodeString stops at the first null byte, so a text that holds one goes through
  // QRcode_encodeData with its length. Version 0 lets the library choose the symbol size.
  std::unique_ptr<QRcode, QrFree> code(data.find('\0') == std::string::npos
                                           ? QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1)
                                           : QRcode_encodeData(static_cast<int>(data.size()),
                                                               reinterpret_cast<const unsigned char*>(data.data()), 0,
                                                               QR_ECLEVEL_M));
  if (!code) return Fail("qr code: the text does not fit in a symbol");
  const int modules = code->width;
  const long long pixels = std::max<long long>(side, modules);
  Result<Image> image = NewImage(pixels, pixels);
  if (!image) return Fail(Err::Wrap("qr code", image.error()));
  for (long long y = 0; y < pixels; ++y) {
    // With 25 modules on 56 pixels, pixel 55 falls in module 55 × 25 / 56 = 24, the last one.
    // Modules are then 2 or 3 pixels wide, and the index stays below the module count.
    const long long my = y * modules / pixels;
    for (long long x = 0; x < pixels; ++x) {
      const long long mx = x * modules / pixels;
      // The lowest bit of a libqrencode module is its colour; the higher bits describe its role in
      // the symbol.
      const bool on = (code->data[my * modules + mx] & 1) != 0;
      image->Set(static_cast<int>(x), static_cast<int>(y), on ? dark : light);
    }
  }
  return image;
}

}  // namespace norvanta::pdf::raster
