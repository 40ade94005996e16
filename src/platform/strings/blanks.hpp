#pragma once
// Blanks around the elements of protocol text (header values, list elements, constraints): spaces
// and horizontal tabs, the "optional white space" of HTTP (RFC 9110 section 5.6.3).
#include <string_view>

namespace norvanta::strings {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// `s` without the blanks at its start and end.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace norvanta::strings
