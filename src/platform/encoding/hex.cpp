/*
 * Converts bytes to hex text and back, two digits per byte with the high half first. HexDecodeInto
 * does the decoding into a buffer the caller owns and reports how far it got; HexDecode wraps it
 * with a buffer of its own and gives back either all the bytes or an error.
 */
#include "platform/encoding/hex.hpp"

#include <fmt/format.h>

namespace norvanta::encoding {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Err InvalidByte(std::uint8_t c, const HexOptions& options) {
  if (c >= 0x20 && c < 0x7f) {
    // The cast to char makes fmt print the character itself; as a std::uint8_t it would print as a
    // number.
    return Err::New(fmt::format("{}: invalid byte: U+{:04X} '{}'", options.error_prefix, c, static_cast<char>(c)));
  }
  return Err::New(fmt::format("{}: invalid byte: U+{:04X}", options.error_prefix, c));
}

}  // namespace

std::string HexEncode(std::span<const std::uint8_t> data) {
  std::string out(data.size() * 2, '0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

HexDecodeOutcome HexDecodeInto(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst,
                               const HexOptions& options) {
  HexDecodeOutcome out;
  // Stops before an unpaired last digit, so exactly src.size() / 2 bytes are written on a full
  // run. The size of dst is not checked here.
  for (std::size_t i = 0; i + 1 < src.size(); i += 2) {
    int hi = HexValue(src[i]);
    if (hi < 0) {
      out.error = InvalidByte(src[i], options);
      return out;
    }
    int lo = HexValue(src[i + 1]);
    if (lo < 0) {
      out.error = InvalidByte(src[i + 1], options);
      return out;
    }
    dst[out.written++] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // The unpaired character is tested first, so "abz" reports the invalid "z", while "abc" reports
  // the odd length. Both leave written at 1, with 0xab stored.
  if (src.size() % 2 != 0) {
    if (HexValue(src.back()) < 0) {
      out.error = InvalidByte(src.back(), options);
    } else {
      out.error = Err::New(fmt::format("{}: odd length hex string", options.error_prefix));
    }
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text, const HexOptions& options) {
  // Sized by rounding down, which matches the whole pairs. On an error the partly filled buffer is
  // discarded.
  Bytes out(text.size() / 2);
  auto decoded = HexDecodeInto(AsBytes(text), out, options);
  if (decoded.error) return Fail(decoded.error);
  return out;
}

}  // namespace norvanta::encoding
