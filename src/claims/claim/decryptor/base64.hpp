#pragma once
// Standard Base64 decoding (RFC 4648 alphabet, "=" fill required), skipping line breaks.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/errors/err.hpp"

namespace norvanta::decryptor {

// Error: "illegal base64 data at input byte N" (N counts the input's bytes, line breaks
// included).
Result<std::vector<std::uint8_t>> DecodeBase64Std(std::string_view text);

}  // namespace norvanta::decryptor
