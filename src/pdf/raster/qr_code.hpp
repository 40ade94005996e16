#pragma once
// QR codes of links: error-correction level M, no quiet zone.
#include <string_view>

#include "pdf/raster/image.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::pdf::raster {

// The dark colour of every code the engine draws: #203346.
inline constexpr Rgba kQrDark{0x20, 0x33, 0x46, 0xff};

// A square image of the code of the text, `side` pixels wide (more only when the symbol has
// more modules than that), each pixel taking the colour of the module it falls in. Fails when
// the text fits no symbol or the side is not positive.
Result<Image> MakeQrCode(std::string_view text, long long side, Rgba dark, Rgba light);

}  // namespace norvanta::pdf::raster
