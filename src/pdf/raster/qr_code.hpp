#pragma once
// QR codes of links: error-correction level M and no quiet zone unless asked otherwise.
#include <string_view>

#include "pdf/raster/image.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::raster {

// The dark colour of every code the engine draws: #203346.
inline constexpr Rgba kQrDark{0x20, 0x33, 0x46, 0xff};

enum class QrLevel { L, M, Q, H };

struct QrOptions {
  QrLevel level = QrLevel::M;
  int quiet_zone = 0;  // modules of the light colour around the symbol
};

// A square image of the code of the text, `side` pixels wide (more only when the symbol and its
// quiet zone have more modules than that), each pixel taking the colour of the module it falls
// in. Fails when the text fits no symbol or the side is not positive.
Result<Image> MakeQrCode(std::string_view text, long long side, Rgba dark, Rgba light, QrOptions options = {});

}  // namespace norvanta::pdf::raster
