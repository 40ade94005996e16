#pragma once
// Letter-case helpers over UTF-8 text with Unicode case mappings.
#include <string>
#include <string_view>

namespace norvanta::claims::claim {

// True when a and b are equal under simple Unicode case folding ("cert:hash:0xAB" equals
// "CERT:HASH:0xab"). Bytes that are not valid UTF-8 must match exactly.
bool EqualFold(std::string_view a, std::string_view b);

// The text with every letter mapped to lower case; bytes that are not valid UTF-8 stay as they are.
std::string ToLower(std::string_view text);

}  // namespace norvanta::claims::claim
