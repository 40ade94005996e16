#pragma once
// Letter case of protocol text (header names, schemes, hosts, record member names): only the
// ASCII letters A-Z and a-z are mapped; every other byte stays as it is and must match exactly.
#include <string>
#include <string_view>

namespace norvanta::strings {

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ToLowerAscii(std::string_view text);

// True when a and b have the same length and each byte pair is equal after LowerAscii.
bool EqualFoldAscii(std::string_view a, std::string_view b);

}  // namespace norvanta::strings
