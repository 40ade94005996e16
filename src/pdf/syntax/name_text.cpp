#include "pdf/syntax/name_text.hpp"

#include <fmt/format.h>
#include <qpdf/QUtil.hh>

namespace norvanta::pdf::syntax {

namespace {

// Bytes a name can't hold as they are: white space and other control bytes, delimiters, '#'
// and everything outside printable ASCII.
bool NeedsEscape(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u < 33 || u > 126) return true;
  return std::string_view("#/()<>[]{}%").find(c) != std::string_view::npos;
}

}  // namespace

std::string NameText(std::string_view name) {
  if (name.empty()) return "/";
  std::string out(1, name[0]);
  bool after_stray = false;
  for (char c : name.substr(1)) {
    if (c == '\0') {
      out += '#';  // qpdf's mark of a '#' that starts no escape
      after_stray = true;
      continue;
    }
    if (NeedsEscape(c) || (after_stray && QUtil::is_hex_digit(c))) {
      out += fmt::format("#{:02x}", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
    after_stray = false;
  }
  return out;
}

}  // namespace norvanta::pdf::syntax
