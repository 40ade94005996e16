/*
 * Converts between raw bytes and Base58 text by long division between base 256 and base 58. Both
 * directions hold the number so far as a little-endian vector, multiply it by the input base for
 * each new symbol and add that symbol as the carry. The leading zeros carry no numeric value, so
 * they are counted first and put back at the front of the result.
 */
#include "platform/encoding/base58.hpp"

#include <array>

namespace norvanta::encoding {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Maps each character to its digit value, and everything else to -1. The loop stops at 58, so the
// terminating NUL also stays -1.
constexpr std::array<int, 256> MakeTable() {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 58; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kValues = MakeTable();

}  // namespace

std::string Base58Encode(std::span<const std::uint8_t> data) {
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first.
  std::vector<std::uint8_t> digits;
  // 138/100 is just above log 256 / log 58 (about 1.366), so the digits fit without reallocation.
  digits.reserve((data.size() - zeros) * 138 / 100 + 1);
  for (std::size_t i = zeros; i < data.size(); ++i) {
    std::uint32_t carry = data[i];
    for (std::uint8_t& d : digits) {
      // The carry stays at 255 or less from digit to digit, since (57 * 256 + 255) / 58 is 255.
      // For the bytes 01 00, the digit 1 becomes 256: 24 is stored and 4 carried, giving "5R".
      carry += std::uint32_t{d} << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry > 0) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += kAlphabet[*it];
  return out;
}

Bytes Base58Decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes, least significant first.
  Bytes bytes;
  // 733/1000 is just above log 58 / log 256 (about 0.7322).
  bytes.reserve((text.size() - ones) * 733 / 1000 + 1);
  for (std::size_t i = ones; i < text.size(); ++i) {
    int value = kValues[static_cast<unsigned char>(text[i])];
    // Empty text gives the same empty result, so a caller cannot tell the two apart.
    if (value < 0) return {};
    std::uint32_t carry = static_cast<std::uint32_t>(value);
    for (std::uint8_t& b : bytes) {
      // Decoding "5R", the byte 4 becomes 24 + 4 * 58 = 256: 0 is stored and 1 carried, which
      // yields 01 00 once reversed.
      carry += std::uint32_t{b} * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry > 0) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  Bytes out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

}  // namespace norvanta::encoding
