#pragma once
// Text forms of binary data used by the key formats: hexadecimal, Base64 with the URL alphabet
// and "=" padding, and Base58 with the Bitcoin alphabet.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/err.hpp"

namespace norvanta::pdf::crypt {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lower-case hexadecimal.
std::string HexEncode(std::span<const std::uint8_t> data);
// Accepts either letter case; fails on an odd length or a character that is not a hex digit.
Result<Bytes> HexDecode(std::string_view text);

// URL-alphabet Base64 with "=" padding.
std::string Base64URLEncode(std::span<const std::uint8_t> data);
// Strict about padding; line breaks are skipped. Fails on any other stray character.
Result<Bytes> Base64URLDecode(std::string_view text);

std::string Base58Encode(std::span<const std::uint8_t> data);
// Text that is not valid Base58 decodes to nothing (no error).
Bytes Base58Decode(std::string_view text);

}  // namespace norvanta::pdf::crypt
