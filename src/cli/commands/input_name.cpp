/*
 * Reduces an input word to a bare file name: a link first loses its fragment and query, because a
 * query such as "?next=a/b" holds slashes that the search for the last path element would
 * otherwise follow.
 */
#include "cli/commands/input_name.hpp"

#include "operations/inputs/input_file.hpp"

namespace norvanta::cli {

std::string InputName(std::string_view word, TrailingSeparators trailing) {
  std::string_view path = word;
  if (operations::IsDAUrl(word) || operations::isValidUrl(word)) {
    path = path.substr(0, path.find('#'));
    path = path.substr(0, path.find('?'));
  }
  if (trailing == TrailingSeparators::Dropped) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  }
  if (size_t last = path.find_last_of("/\\"); last != std::string_view::npos) path = path.substr(last + 1);
  std::string name;
  // Read as unsigned, UTF-8 bytes from 0x80 up pass the test; as signed values they could be
  // negative and be dropped.
  for (unsigned char c : path) {
    if (c >= 0x20 && c != 0x7f) name.push_back(static_cast<char>(c));
  }
  return name;
}

}  // namespace norvanta::cli
