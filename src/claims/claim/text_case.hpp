#pragma once
// Letter-case helpers over UTF-8 text. ASCII letters are mapped directly; other code points
// through the C library's one-to-one Unicode case mappings (towlower/towupper in the C.UTF-8
// locale; without that locale only ASCII letters are mapped). No mapping changes the number of
// code points, so U+00DF (sharp s) never equals "SS".
#include <string>
#include <string_view>

namespace norvanta::claims::claim {

// True when a and b hold as many code points and each pair is equal, has the same lower-case
// mapping or has the same upper-case mapping ("cert:hash:0xAB" equals "CERT:HASH:0xab"; the
// Kelvin sign U+212A equals "k", U+017F equals "s", U+0130 equals "i" and U+0131 equals "I").
// Bytes that are not valid UTF-8 must match exactly, byte by byte.
bool EqualFold(std::string_view a, std::string_view b);

// The text with every letter mapped to lower case; bytes that are not valid UTF-8 stay as they are.
std::string ToLower(std::string_view text);

}  // namespace norvanta::claims::claim
