#pragma once
// The QR code of a signed-prescription link: error correction level Q, a quiet zone of four
// modules, as a square black-on-white PNG image.
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::operations::erx {

inline constexpr int kDefaultQRCodeSize = 600;

// The PNG bytes of the link's QR code, `size` pixels on a side (kDefaultQRCodeSize when 0).
// Fails when the link does not fit a QR code or the size is too small for its modules.
Result<std::string> generateQRCode(std::string_view link, int size = kDefaultQRCodeSize);

}  // namespace norvanta::operations::erx
