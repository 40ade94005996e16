#pragma once
// Strict hex decoding of signature values and key texts: an even number of hex digits of either
// case, nothing else (no "0x" prefix, no white space).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/err.hpp"

namespace norvanta::claim {

// Decodes src into dst, which must hold at least src.size() / 2 bytes. Returns the number of
// bytes written, which on failure are the bytes decoded before the fault.
// Errors: "encoding/hex: invalid byte: U+0078 'x'" style for a non-hex character (reported
// first), "encoding/hex: odd length hex string" for an odd length.
struct HexDecodeOutcome {
  std::size_t written = 0;
  Err error;
};
HexDecodeOutcome DecodeHexInto(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst);

Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text);

// Lower-case hex of bytes, without prefix.
std::string HexLower(std::span<const std::uint8_t> bytes);

}  // namespace norvanta::claim
