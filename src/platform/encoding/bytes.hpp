#pragma once
// Byte buffers as the codecs and the key code pass them around, and byte views of text.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace norvanta::encoding {

using Bytes = std::vector<std::uint8_t>;

// The bytes of a text, without copying.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace norvanta::encoding
