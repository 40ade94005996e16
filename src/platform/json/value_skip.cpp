#include "platform/json/value_skip.hpp"

#include <string_view>
#include <vector>

#include "platform/encoding/utf8.hpp"

namespace norvanta::json {

namespace {

constexpr int kLongestIntegerPart = 300;  // below 1e300: every such number is finite

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

const char* SkipSpace(const char* p, const char* end) {
  while (p < end && Space(*p)) ++p;
  return p;
}

// Past the closing quote of the string whose opening quote is at p.
const char* PastString(const char* p, const char* end) {
  for (++p; p < end;) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c == '\\') {
      if (p + 1 == end) return nullptr;
      switch (p[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p += 2;
          continue;
        default:  // \u and its surrogates are left to the parser
          return nullptr;
      }
    }
    if (c < 0x20) return nullptr;
    if (c < 0x80) {
      ++p;
      continue;
    }
    char32_t rune = 0;
    const std::size_t length = encoding::DecodeRune(std::string_view(p, static_cast<std::size_t>(end - p)), 0, rune);
    if (length == 0) return nullptr;
    p += length;
  }
  return nullptr;
}

// Past the number at p: an optional minus, an integer part without leading zeros and of
// kLongestIntegerPart digits at most, an optional fraction; no exponent.
const char* PastNumber(const char* p, const char* end) {
  if (p < end && *p == '-') ++p;
  if (p == end || !Digit(*p)) return nullptr;
  if (*p == '0') {
    ++p;
  } else {
    const char* start = p;
    while (p < end && Digit(*p)) ++p;
    if (p - start > kLongestIntegerPart) return nullptr;
  }
  if (p < end && *p == '.') {
    ++p;
    if (p == end || !Digit(*p)) return nullptr;
    while (p < end && Digit(*p)) ++p;
  }
  if (p < end && (*p == 'e' || *p == 'E')) return nullptr;
  return p;
}

const char* PastLiteral(const char* p, const char* end) {
  for (std::string_view word : {"true", "false", "null"}) {
    if (static_cast<std::size_t>(end - p) >= word.size() && std::string_view(p, word.size()) == word) {
      return p + word.size();
    }
  }
  return nullptr;
}

// Past a scalar value at p.
const char* PastScalar(const char* p, const char* end) {
  if (*p == '"') return PastString(p, end);
  if (*p == '-' || Digit(*p)) return PastNumber(p, end);
  return PastLiteral(p, end);
}

}  // namespace

const char* EndOfPlainValue(const char* p, const char* end, int depth_left) {
  std::vector<char> open;  // the containers open, '{' or '['
  // Reads a value at p; then what follows it in its container, until the value at depth 0 ends.
  for (;;) {
    if (p == end) return nullptr;
    if (*p == '{' || *p == '[') {
      if (static_cast<int>(open.size()) >= depth_left) return nullptr;
      open.push_back(*p);
      p = SkipSpace(p + 1, end);
      if (p == end) return nullptr;
      if (*p == (open.back() == '{' ? '}' : ']')) {
        open.pop_back();
        ++p;
      } else if (open.back() == '{') {
        if (*p != '"' || !(p = PastString(p, end))) return nullptr;
        p = SkipSpace(p, end);
        if (p == end || *p != ':') return nullptr;
        p = SkipSpace(p + 1, end);
        continue;
      } else {
        continue;
      }
    } else if (!(p = PastScalar(p, end))) {
      return nullptr;
    }
    // A value ended at p: close what it ends, until another value follows or the outermost ends.
    for (;;) {
      if (open.empty()) {
        // The value may not run on into what follows it.
        if (p != end && !(Space(*p) || *p == ',' || *p == '}' || *p == ']')) return nullptr;
        return p;
      }
      p = SkipSpace(p, end);
      if (p == end) return nullptr;
      if (*p == ',') {
        p = SkipSpace(p + 1, end);
        if (open.back() == '{') {
          if (p == end || *p != '"' || !(p = PastString(p, end))) return nullptr;
          p = SkipSpace(p, end);
          if (p == end || *p != ':') return nullptr;
          p = SkipSpace(p + 1, end);
        }
        break;
      }
      if (*p != (open.back() == '{' ? '}' : ']')) return nullptr;
      open.pop_back();
      ++p;
    }
  }
}

bool PlainMemberValue(const char* p, const char* end, int depth_left, const char*& value, const char*& value_end) {
  p = SkipSpace(p, end);
  if (p == end || *p != ':') return false;
  p = SkipSpace(p + 1, end);
  const char* stop = EndOfPlainValue(p, end, depth_left);
  if (stop == nullptr) return false;
  value = p;
  value_end = stop;
  return true;
}

}  // namespace norvanta::json
