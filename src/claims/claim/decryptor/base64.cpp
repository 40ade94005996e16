#include "claims/claim/decryptor/base64.hpp"

#include <fmt/core.h>

namespace norvanta::decryptor {
namespace {

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Err Illegal(std::size_t offset) {
  return Err::New(fmt::format("illegal base64 data at input byte {}", offset));
}

}  // namespace

Result<std::vector<std::uint8_t>> DecodeBase64Std(std::string_view text) {
  // Characters with their input offsets, line breaks left out.
  std::vector<std::pair<char, std::size_t>> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') chars.emplace_back(text[i], i);
  }
  std::vector<std::uint8_t> out;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t q = 0; q < chars.size(); q += 4) {
    int v[4] = {0, 0, 0, 0};
    std::size_t fill = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (q + k >= chars.size()) {
        // A quantum cut short.
        return Fail(Illegal(text.size()));
      }
      char c = chars[q + k].first;
      if (c == '=') {
        // Fill only in the last two places of the final quantum: "xx==" or "xxx=".
        if (k < 2 || q + 4 != chars.size()) return Fail(Illegal(chars[q + k].second));
        if (k == 2 && chars[q + 3].first != '=') return Fail(Illegal(chars[q + 3].second));
        fill = 4 - k;
        break;
      }
      v[k] = Value(c);
      if (v[k] < 0) return Fail(Illegal(chars[q + k].second));
    }
    out.push_back(static_cast<std::uint8_t>((v[0] << 2) | (v[1] >> 4)));
    if (fill < 2) out.push_back(static_cast<std::uint8_t>(((v[1] & 0x0f) << 4) | (v[2] >> 2)));
    if (fill < 1) out.push_back(static_cast<std::uint8_t>(((v[2] & 0x03) << 6) | v[3]));
  }
  return out;
}

}  // namespace norvanta::decryptor
