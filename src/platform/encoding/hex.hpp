#pragma once
// Hexadecimal: lower-case digits on output; on input an even number of hex digits of either
// case and nothing else (no "0x" prefix, no white space).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/encoding/bytes.hpp"
#include "platform/result/result.hpp"

namespace norvanta::encoding {

struct HexOptions {
  // Opens every decoding error's text.
  std::string_view error_prefix = "encoding/hex";
};

std::string HexEncode(std::span<const std::uint8_t> data);

// Errors: "<prefix>: invalid byte: U+0078 'x'" for a character that is not a hex digit (the
// first one; reported before an odd length; no quoted character outside printable ASCII),
// "<prefix>: odd length hex string" for an odd length.
Result<Bytes> HexDecode(std::string_view text, const HexOptions& options = {});

// Decodes src into dst, which must hold at least src.size() / 2 bytes. `written` counts the
// bytes stored, which on failure are the bytes decoded before the fault.
struct HexDecodeOutcome {
  std::size_t written = 0;
  Err error;
};
HexDecodeOutcome HexDecodeInto(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                               const HexOptions& options = {});

}  // namespace norvanta::encoding
