#pragma once
// JSON text read as characters, each known to lie inside a string (its quotes and escapes
// included) or outside: enough to count nesting or drop white space without a parser.
#include <string_view>

namespace norvanta::json {

// JSON text comes from the network; values nested deeper than this are refused before parsing,
// so that no recursive walk (the parser's, copies, dumps, record readers) can exhaust the stack.
inline constexpr int kMaxNesting = 1000;

// Calls `visit(c, in_string)` for every character of `text` in order.
template <class Visit>
void VisitChars(std::string_view text, Visit&& visit) {
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      visit(c, true);
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      visit(c, true);
    } else {
      visit(c, false);
    }
  }
}

// True when values nest deeper than `max_depth` (counted outside strings).
inline bool NestsDeeperThan(std::string_view text, int max_depth) {
  int depth = 0;
  bool deeper = false;
  VisitChars(text, [&](char c, bool in_string) {
    if (in_string || deeper) return;
    if (c == '[' || c == '{') {
      deeper = ++depth > max_depth;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  });
  return deeper;
}

}  // namespace norvanta::json
