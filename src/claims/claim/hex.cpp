#include "claims/claim/hex.hpp"

#include <fmt/core.h>

namespace norvanta::claim {
namespace {

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Err InvalidByte(std::uint8_t c) {
  if (c >= 0x20 && c < 0x7f) {
    return Err::New(fmt::format("encoding/hex: invalid byte: U+{:04X} '{}'", c, static_cast<char>(c)));
  }
  return Err::New(fmt::format("encoding/hex: invalid byte: U+{:04X}", c));
}

}  // namespace

HexDecodeOutcome DecodeHexInto(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  HexDecodeOutcome out;
  std::size_t i = 0;
  for (; i + 1 < src.size(); i += 2) {
    int hi = HexValue(src[i]);
    if (hi < 0) {
      out.error = InvalidByte(src[i]);
      return out;
    }
    int lo = HexValue(src[i + 1]);
    if (lo < 0) {
      out.error = InvalidByte(src[i + 1]);
      return out;
    }
    dst[out.written++] = static_cast<std::uint8_t>((hi << 4) | lo);
  }
  if (src.size() % 2 == 1) {
    if (HexValue(src.back()) < 0) {
      out.error = InvalidByte(src.back());
    } else {
      out.error = Err::New("encoding/hex: odd length hex string");
    }
  }
  return out;
}

Result<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 2);
  auto result = DecodeHexInto(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      out);
  if (result.error) return Fail(result.error);
  return out;
}

std::string HexLower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace norvanta::claim
