#pragma once
// Base58 with the Bitcoin alphabet; each leading zero byte stands as a leading "1".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/encoding/bytes.hpp"

namespace norvanta::encoding {

std::string Base58Encode(std::span<const std::uint8_t> data);
// Text that is not valid Base58 decodes to nothing (no error).
Bytes Base58Decode(std::string_view text);

}  // namespace norvanta::encoding
