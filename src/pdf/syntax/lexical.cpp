/*
 * Sorts single bytes into white space, delimiters and word ends, then builds prefix tests on those
 * classes that accept no leading blanks.
 */
#include "pdf/syntax/lexical.hpp"

#include <cstddef>

namespace norvanta::pdf::syntax {

bool IsWhiteSpace(char c) {
  return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

bool IsDelimiter(char c) { return std::string_view("()<>[]{}/%").contains(c); }

bool EndsWord(char c) { return IsWhiteSpace(c) || IsDelimiter(c); }

bool StartsWithKeyword(std::string_view text, std::string_view word) {
  if (!text.starts_with(word)) return false;
  // The size test runs first, so the index stays in range: "xref" passes, "xrefs" fails.
  return text.size() == word.size() || EndsWord(text[word.size()]);
}

bool StartsWithObjectHeader(std::string_view text) {
  size_t pos = 0;
  for (int number = 0; number < 2; ++number) {
    const size_t digits = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == digits) return false;
    const size_t blanks = pos;
    while (pos < text.size() && IsWhiteSpace(text[pos])) ++pos;
    // Each number needs a blank after it: "5 0obj" fails here in the second round.
    if (pos == blanks) return false;
  }
  return StartsWithKeyword(text.substr(pos), "obj");
}

}  // namespace norvanta::pdf::syntax
