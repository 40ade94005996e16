/*
 * Converts bytes to and from hexadecimal, URL-alphabet Base64 and Base58 text. Hex and Base64 work
 * group by group, as a digit stands for a fixed number of bits; Base58 treats its input as one big
 * number and changes the base, so its time grows with the square of the length. Base64 and Base58
 * decode through tables built at compile time, with -1 for characters outside the alphabet. Hex
 * and Base64 decoding report what was wrong, while Base58 decoding answers invalid text with an
 * empty result.
 */
#include "pdf/crypt/encoding.hpp"

#include <array>

#include <fmt/format.h>

namespace norvanta::pdf::crypt {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase58[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Err InvalidHexByte(char c) {
  auto code = static_cast<unsigned char>(c);
  if (code >= 0x20 && code < 0x7f) {
    return Err::New(fmt::format("hex: invalid byte: U+{:04X} '{}'", code, c));
  }
  return Err::New(fmt::format("hex: invalid byte: U+{:04X}", code));
}

constexpr std::array<int, 256> MakeTable(const char* alphabet, int size) {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < size; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto kBase64URLValues = MakeTable(kBase64URL, 64);
constexpr auto kBase58Values = MakeTable(kBase58, 58);

Err IllegalBase64(std::size_t at) {
  return Err::New(fmt::format("illegal base64 data at input byte {}", at));
}

}  // namespace

std::string HexEncode(std::span<const std::uint8_t> data) {
  std::string out(data.size() * 2, '0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kHexDigits[data[i] >> 4];
    out[2 * i + 1] = kHexDigits[data[i] & 0x0f];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text) {
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = HexValue(text[i]);
    if (hi < 0) return Fail(InvalidHexByte(text[i]));
    int lo = HexValue(text[i + 1]);
    if (lo < 0) return Fail(InvalidHexByte(text[i + 1]));
    out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  // Tested after the pairs, so a bad character is reported ahead of the odd length: "abz" fails on
  // 'z', "abc" on its length.
  if (text.size() % 2 != 0) {
    if (HexValue(text.back()) < 0) return Fail(InvalidHexByte(text.back()));
    return Fail("hex: odd length hex string");
  }
  return out;
}

std::string Base64URLEncode(std::span<const std::uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    out += kBase64URL[v >> 18 & 63];
    out += kBase64URL[v >> 12 & 63];
    out += kBase64URL[v >> 6 & 63];
    out += kBase64URL[v & 63];
  }
  std::size_t rest = data.size() - i;
  // One byte 0x4d makes v 0x4d0000, digits 19 and 16, and so "TQ=="; two bytes fill three digits
  // and need one "=".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += kBase64URL[v >> 18 & 63];
    out += kBase64URL[v >> 12 & 63];
    out += rest == 2 ? kBase64URL[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<Bytes> Base64URLDecode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  Bytes out;
  out.reserve(clean.size() / 4 * 3);
  const std::size_t n = clean.size();
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t v = 0;
    int digits = 0;
    for (int j = 0; j < 4; ++j) {
      if (i + j >= n) return Fail(IllegalBase64(i + j));
      char c = clean[i + j];
      if (c == '=') {
        // Padding may only fill the last one or two places of the final group.
        if (j < 2) return Fail(IllegalBase64(i + j));
        if (j == 2 && (i + 3 >= n || clean[i + 3] != '=')) return Fail(IllegalBase64(i + 2));
        // A padded group must be the last: "TQ==TQ==" fails at byte 4.
        if (i + 4 != n) return Fail(IllegalBase64(i + 4));
        break;
      }
      int value = kBase64URLValues[static_cast<unsigned char>(c)];
      if (value < 0) return Fail(IllegalBase64(i + j));
      v |= static_cast<std::uint32_t>(value) << (18 - 6 * j);
      ++digits;
    }
    // Two digits carry 12 bits for one byte, three carry 18 for two; the spare low bits are
    // dropped, so "TQ==" and "TR==" both give 0x4d.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (digits >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (digits == 4) out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

std::string Base58Encode(std::span<const std::uint8_t> data) {
  // Leading zero bytes would vanish from the number, so they are counted apart and written as a
  // '1' apiece: 00 01 00 becomes "15R".
  std::size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first.
  std::vector<std::uint8_t> digits;
  // 138/100 is just above log 256 / log 58 (about 1.366), so the digits fit without reallocation.
  digits.reserve((data.size() - zeros) * 138 / 100 + 1);
  for (std::size_t i = zeros; i < data.size(); ++i) {
    // Multiplies the number so far by 256 and adds the next byte. The bytes 01 00 give digit 1,
    // then 256 = 4 * 58 + 24, stored as 24, 4. The carry passed on stays at or below 255, so 32
    // bits suffice.
    std::uint32_t carry = data[i];
    for (std::uint8_t& d : digits) {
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
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out += kBase58[*it];
  return out;
}

Bytes Base58Decode(std::string_view text) {
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  // Bytes, least significant first.
  Bytes bytes;
  bytes.reserve((text.size() - ones) * 733 / 1000 + 1);
  for (std::size_t i = ones; i < text.size(); ++i) {
    int value = kBase58Values[static_cast<unsigned char>(text[i])];
    if (value < 0) return {};
    // The reverse step, times 58 plus the digit: "5R" gives 4, then 4 * 58 + 24 = 256, stored as
    // 0, 1 and put out reversed as 01 00.
    std::uint32_t carry = static_cast<std::uint32_t>(value);
    for (std::uint8_t& b : bytes) {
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

}  // namespace norvanta::pdf::crypt
