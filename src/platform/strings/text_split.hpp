#pragma once
// Texts cut at a separator: every piece, empty ones included, so "a,,b" gives three and "" one.
#include <string_view>
#include <vector>

namespace norvanta::strings {

// The pieces of `text` between the occurrences of `separator`, as views into `text`.
inline std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace norvanta::strings
