#pragma once
// Base64 with the standard ("+/") or the URL-safe ("-_") alphabet, with or without "=" padding.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/encoding/bytes.hpp"
#include "platform/result/result.hpp"

namespace norvanta::encoding {

enum class Base64Alphabet { Standard, URL };

struct Base64Encoding {
  Base64Alphabet alphabet = Base64Alphabet::Standard;
  bool padded = true;
};

inline constexpr Base64Encoding kStdEncoding{Base64Alphabet::Standard, true};
inline constexpr Base64Encoding kURLEncoding{Base64Alphabet::URL, true};
inline constexpr Base64Encoding kRawURLEncoding{Base64Alphabet::URL, false};

std::string Base64Encode(std::span<const std::uint8_t> data, Base64Encoding encoding = kStdEncoding);

// Strict decoding; line breaks ("\r", "\n") are skipped anywhere. Padded: the text must fill
// whole groups of four, "=" only filling the last one or two places of the final group.
// Unpadded: no "=" at all, and a final group of two or three characters. Any other character
// fails with "illegal base64 data at input byte N", N counting the text's own bytes (line breaks
// included); a group cut short by the end of the text reports N = the text's length.
Result<Bytes> Base64Decode(std::string_view text, Base64Encoding encoding = kStdEncoding);

}  // namespace norvanta::encoding
