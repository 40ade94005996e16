/*
 * Maps and compares byte by byte through LowerAscii, whatever the locale: "Host" equals "HOST",
 * but a different length never matches.
 */
#include "platform/strings/ascii_case.hpp"

namespace norvanta::strings {

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace norvanta::strings
