#include "pdf/raster/qr_code.hpp"

#include <qrencode.h>

#include <memory>
#include <string>

namespace norvanta::pdf::raster {

namespace {

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

QRecLevel LevelOf(QrLevel level) {
  switch (level) {
    case QrLevel::L:
      return QR_ECLEVEL_L;
    case QrLevel::Q:
      return QR_ECLEVEL_Q;
    case QrLevel::H:
      return QR_ECLEVEL_H;
    case QrLevel::M:
      break;
  }
  return QR_ECLEVEL_M;
}

}  // namespace

Result<Image> MakeQrCode(std::string_view text, long long side, Rgba dark, Rgba light, QrOptions options) {
  if (side <= 0) return Fail("qr code: invalid size");
  if (options.quiet_zone < 0 || options.quiet_zone > 100) return Fail("qr code: invalid quiet zone");
  const QRecLevel level = LevelOf(options.level);
  const std::string data(text);
  std::unique_ptr<QRcode, QrFree> code(data.find('\0') == std::string::npos
                                           ? QRcode_encodeString(data.c_str(), 0, level, QR_MODE_8, 1)
                                           : QRcode_encodeData(static_cast<int>(data.size()),
                                                               reinterpret_cast<const unsigned char*>(data.data()), 0,
                                                               level));
  if (!code) return Fail("qr code: the text does not fit in a symbol");
  const int symbol = code->width;
  const int quiet = options.quiet_zone;
  const int modules = symbol + 2 * quiet;
  const long long pixels = std::max<long long>(side, modules);
  Result<Image> image = NewImage(pixels, pixels);
  if (!image) return Fail(Err::Wrap("qr code", image.error()));
  for (long long y = 0; y < pixels; ++y) {
    const long long my = y * modules / pixels - quiet;
    for (long long x = 0; x < pixels; ++x) {
      const long long mx = x * modules / pixels - quiet;
      const bool inside = my >= 0 && my < symbol && mx >= 0 && mx < symbol;
      const bool on = inside && (code->data[my * symbol + mx] & 1) != 0;
      image->Set(static_cast<int>(x), static_cast<int>(y), on ? dark : light);
    }
  }
  return image;
}

}  // namespace norvanta::pdf::raster
