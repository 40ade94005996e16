/*
 * Encodes and decodes Base64 by passing groups of three bytes and four characters through a 24-bit
 * integer, first symbol highest. The chosen encoding selects the alphabet, or its reverse table,
 * and whether "=" is written or accepted. Decoding stops at the first fault and reports its byte
 * offset in the text.
 */
#include "platform/encoding/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace norvanta::encoding {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kURL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Each alphabet gets its own reverse table, with -1 for characters outside it, so "-" is illegal
// in standard text and "+" in URL text.
constexpr std::array<int, 256> MakeTable(const char* alphabet) {
  std::array<int, 256> table{};
  for (int& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto kStandardValues = MakeTable(kStandard);
constexpr auto kURLValues = MakeTable(kURL);

Err Illegal(std::size_t at) { return Err::New(fmt::format("illegal base64 data at input byte {}", at)); }

bool LineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> data, Base64Encoding encoding) {
  const char* alphabet = encoding.alphabet == Base64Alphabet::URL ? kURL : kStandard;
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters. Unpadded output may use up to two
  // fewer.
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    std::uint32_t v = std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    out += alphabet[v >> 6 & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = data.size() - i;
  // One leftover byte gives two characters, two give three; the missing bits are zero. The byte
  // 0x41 becomes v = 0x410000, whose top two 6-bit values are both 16, hence "QQ" and then "=="
  // when padded.
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (rest == 2) v |= std::uint32_t{data[i + 1]} << 8;
    out += alphabet[v >> 18 & 63];
    out += alphabet[v >> 12 & 63];
    if (rest == 2) out += alphabet[v >> 6 & 63];
    if (encoding.padded) out.append(3 - rest, '=');
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view text, Base64Encoding encoding) {
  const auto& values = encoding.alphabet == Base64Alphabet::URL ? kURLValues : kStandardValues;
  const std::size_t n = text.size();
  Bytes out;
  out.reserve(n / 4 * 3);
  std::size_t at = 0;  // offset into text
  for (;;) {
    std::uint32_t v = 0;
    int digits = 0;
    bool last = false;  // the group ended in padding: nothing may follow
    while (digits < 4) {
      while (at < n && LineBreak(text[at])) ++at;
      if (at == n) break;
      const char c = text[at];
      // Without padding "=" falls through to the table lookup, where it is illegal like any other
      // foreign character.
      if (c == '=' && encoding.padded) {
        // Padding may only fill the last one or two places of the final group.
        if (digits < 2) return Fail(Illegal(at));
        // Keeps the offset of the first "=", because a missing second one is reported there: "QQ="
        // fails at byte 2.
        const std::size_t first = at++;
        if (digits == 2) {
          while (at < n && LineBreak(text[at])) ++at;
          if (at == n || text[at] != '=') return Fail(Illegal(first));
          ++at;
        }
        while (at < n && LineBreak(text[at])) ++at;
        // Text after complete padding fails at its own offset, so the second "=" of "QUI==" is
        // reported as byte 4.
        if (at != n) return Fail(Illegal(at));
        last = true;
        break;
      }
      const int value = values[static_cast<unsigned char>(c)];
      if (value < 0) return Fail(Illegal(at));
      // The four digits land at shifts 18, 12, 6 and 0.
      v |= static_cast<std::uint32_t>(value) << (18 - 6 * digits);
      ++digits;
      ++at;
    }
    // The text ended on a group boundary; this is also how empty text yields an empty result.
    if (digits == 0) break;
    // A single digit holds 6 bits, too few for a byte, so it fails even without padding.
    if (digits < 4 && !last && (encoding.padded || digits == 1)) return Fail(Illegal(n));
    // Two digits yield one byte and three yield two. The spare low bits are dropped without a
    // check, so "QQ==" and "QR==" both decode to 0x41.
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (digits >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (digits == 4) out.push_back(static_cast<std::uint8_t>(v));
    if (digits < 4) break;
  }
  return out;
}

}  // namespace norvanta::encoding
