/*
 * Turns the bytes of a CMap into tables of code ranges and answers lookups on them in both
 * directions. Parse pulls tokens from the lexer, stacks operands until an operator word arrives,
 * and lets the end operators turn the stack into entries; once the data is read, it indexes the
 * Unicode entries by position. CodeLength then cuts a string into codes, and the code value
 * together with that length is what Unicode and Cid look up. CodeFor goes the other way, from text
 * to a code, by scanning the entries in order.
 */
#include "pdf/text/cmap.hpp"

#include <algorithm>

namespace norvanta::pdf::text {

namespace {

// The default kind is kEnd, so an empty token is what tells Parse to stop.
struct CMapToken {
  enum Kind { kEnd, kHex, kNumber, kWord, kArrayOpen, kArrayClose, kOther } kind = kEnd;
  std::string bytes;  // kHex: the decoded bytes; kWord and kNumber: the text
};

// Holds only a view, so the data must outlive the lexer. Each call of Next moves past at least one
// byte until the end, which is what lets the loops in Parse finish.
class CMapLexer {
 public:
  explicit CMapLexer(std::string_view data) : s_(data) {}

  CMapToken Next() {
    for (;;) {
      while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
      if (pos_ >= s_.size()) return {};
      if (s_[pos_] != '%') break;
      while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    }
    char c = s_[pos_];
    // Double brackets must be tested before the single one, or a dictionary opening would be read
    // as an empty or garbled hex string.
    if (c == '<' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '<') {
      pos_ += 2;
      return {CMapToken::kOther, "<<"};
    }
    if (c == '>' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
      pos_ += 2;
      return {CMapToken::kOther, ">>"};
    }
    if (c == '<') return HexString();
    if (c == '[') {
      ++pos_;
      return {CMapToken::kArrayOpen, "["};
    }
    if (c == ']') {
      ++pos_;
      return {CMapToken::kArrayClose, "]"};
    }
    if (c == '(') return LiteralString();
    size_t start = pos_;
    if (c == '/') ++pos_;
    while (pos_ < s_.size() && !IsSpace(s_[pos_]) && !IsDelimiter(s_[pos_])) ++pos_;
    // Reached for a delimiter that no branch above takes, such as a brace or a stray closing
    // bracket. It is consumed as its own token, because leaving the position unchanged would
    // return the same byte for ever.
    if (pos_ == start) {
      ++pos_;
      return {CMapToken::kOther, std::string(1, c)};
    }
    std::string text(s_.substr(start, pos_ - start));
    // Only the characters are checked, not the form of the number. A name keeps its leading slash
    // and so is never taken for one.
    const bool number = !text.empty() && std::all_of(text.begin(), text.end(), [](char d) {
      return (d >= '0' && d <= '9') || d == '-' || d == '.' || d == '+';
    });
    return {number ? CMapToken::kNumber : CMapToken::kWord, std::move(text)};
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0'; }
  static bool IsDelimiter(char c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
           c == '%';
  }
  static int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  CMapToken HexString() {
    ++pos_;
    std::string bytes;
    int high = -1;
    while (pos_ < s_.size() && s_[pos_] != '>') {
      int v = HexValue(s_[pos_++]);
      // Whitespace and other characters that aren't hex digits are skipped, so "<00 41>" and
      // "<0041>" give the same bytes.
      if (v < 0) continue;
      if (high < 0) {
        high = v;
      } else {
        bytes += static_cast<char>(high * 16 + v);
        high = -1;
      }
    }
    // A missing last digit counts as zero: "<414>" gives the bytes 41 40.
    if (high >= 0) bytes += static_cast<char>(high * 16);
    if (pos_ < s_.size()) ++pos_;
    return {CMapToken::kHex, std::move(bytes)};
  }

  CMapToken LiteralString() {
    ++pos_;
    std::string bytes;
    int depth = 1;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      // The byte after a backslash is taken as it stands, so an escaped parenthesis doesn't change
      // the nesting depth.
      if (c == '\\' && pos_ < s_.size()) {
        bytes += s_[pos_++];
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')' && --depth == 0) break;
      bytes += c;
    }
    // Labelled kHex so that Parse accepts both string notations wherever it expects a code or a
    // text.
    return {CMapToken::kHex, std::move(bytes)};
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// Reads up to four bytes, high byte first. Leading zero bytes vanish in the number (41 and 00 41
// both give 0x41), which is why each entry also keeps its code length.
std::uint32_t CodeValue(std::string_view bytes) {
  std::uint32_t v = 0;
  for (size_t i = 0; i < bytes.size() && i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
  return v;
}

// UTF-16BE text (a destination of a ToUnicode map) as code points.
std::u32string Utf16(std::string_view bytes) {
  std::u32string out;
  // An odd last byte is dropped, so a destination of a single byte gives empty text.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t u = (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) | static_cast<unsigned char>(bytes[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
        // two skips the low half, which is already used.
        out += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    out += u;
  }
  return out;
}

// Ranges and lists far beyond any real font are cut, so a hostile map can't make us loop long.
constexpr size_t kMaxEntries = 1u << 20;

}  // namespace

CMap CMap::Parse(std::string_view data) {
  CMap map;
  CMapLexer lex(data);
  std::vector<CMapToken> operands;
  // One budget shared by the character, range and CID operators of the whole map; code-space
  // ranges don't count towards it.
  size_t entries = 0;
  for (CMapToken t = lex.Next(); t.kind != CMapToken::kEnd; t = lex.Next()) {
    if (t.kind != CMapToken::kWord) {
      if (t.kind == CMapToken::kArrayOpen) {
        // Array operands (bfrange lists): collected whole, flattened after a marker.
        operands.push_back(t);
        // Words inside the brackets stay operands here, so they neither run as operators nor clear
        // the stack.
        for (t = lex.Next(); t.kind != CMapToken::kEnd && t.kind != CMapToken::kArrayClose; t = lex.Next()) {
          operands.push_back(t);
        }
        operands.push_back({CMapToken::kArrayClose, "]"});
        continue;
      }
      operands.push_back(std::move(t));
      continue;
    }
    const std::string& op = t.bytes;
    if (op == "endcodespacerange") {
      for (size_t i = 0; i + 1 < operands.size(); i += 2) {
        if (operands[i].kind != CMapToken::kHex || operands[i + 1].kind != CMapToken::kHex) continue;
        const std::string& low = operands[i].bytes;
        // A code must fit the 32 bits that CodeValue returns, hence at most four bytes.
        if (low.empty() || low.size() > 4) continue;
        map.spaces_.push_back({CodeValue(low), CodeValue(operands[i + 1].bytes), low.size()});
      }
    } else if (op == "endbfchar") {
      for (size_t i = 0; i + 1 < operands.size() && entries < kMaxEntries; i += 2, ++entries) {
        const CMapToken& src = operands[i];
        const CMapToken& dst = operands[i + 1];
        if (src.kind != CMapToken::kHex || src.bytes.empty() || src.bytes.size() > 4) continue;
        std::u32string text;
        if (dst.kind == CMapToken::kHex) {
          text = Utf16(dst.bytes);
        } else if (dst.kind == CMapToken::kWord && dst.bytes.starts_with('/')) {
          continue;  // glyph-name destinations are rare; left out
        } else {
          continue;
        }
        std::uint32_t code = CodeValue(src.bytes);
        map.unicode_.push_back({code, code, src.bytes.size(), std::move(text), {}});
      }
    } else if (op == "endbfrange") {
      size_t i = 0;
      while (i + 2 < operands.size() && entries < kMaxEntries) {
        const CMapToken& low = operands[i];
        const CMapToken& high = operands[i + 1];
        const CMapToken& dst = operands[i + 2];
        if (dst.kind == CMapToken::kArrayOpen) {
          UnicodeRange range{CodeValue(low.bytes), CodeValue(high.bytes), low.bytes.size(), {}, {}};
          i += 3;
          // The list is walked even if the entry is then rejected, so that `i` lands on the next
          // entry. With <01> <03> [<0041> <0042> <0043>] the stack holds seven operands, and `i`
          // goes from 0 to 3, then 6, then 7.
          while (i < operands.size() && operands[i].kind != CMapToken::kArrayClose) {
            range.list.push_back(Utf16(operands[i].bytes));
            ++i;
          }
          ++i;  // the closing bracket
          if (low.kind == CMapToken::kHex && !low.bytes.empty() && low.bytes.size() <= 4 && range.low <= range.high) {
            map.unicode_.push_back(std::move(range));
            ++entries;
          }
          continue;
        }
        if (low.kind == CMapToken::kHex && high.kind == CMapToken::kHex && dst.kind == CMapToken::kHex &&
            !low.bytes.empty() && low.bytes.size() <= 4 && CodeValue(low.bytes) <= CodeValue(high.bytes)) {
          map.unicode_.push_back({CodeValue(low.bytes), CodeValue(high.bytes), low.bytes.size(), Utf16(dst.bytes), {}});
          ++entries;
        }
        i += 3;
      }
    } else if (op == "endcidchar" || op == "endcidrange") {
      const bool range = op == "endcidrange";
      const size_t step = range ? 3 : 2;
      for (size_t i = 0; i + step - 1 < operands.size() && entries < kMaxEntries; i += step, ++entries) {
        const CMapToken& low = operands[i];
        // A single character is stored as a range whose two ends are equal, so Cid needs only one
        // kind of entry.
        const CMapToken& high = range ? operands[i + 1] : operands[i];
        const CMapToken& cid = operands[i + step - 1];
        if (low.kind != CMapToken::kHex || high.kind != CMapToken::kHex || cid.kind != CMapToken::kNumber) continue;
        if (low.bytes.empty() || low.bytes.size() > 4) continue;
        long long first = std::atoll(cid.bytes.c_str());
        if (first < 0 || first > 0xFFFFFF) continue;
        map.cids_.push_back(
            {CodeValue(low.bytes), CodeValue(high.bytes), low.bytes.size(), static_cast<std::uint32_t>(first)});
      }
    }
    // Any word empties the stack, known operator or not. That drops the count written before a
    // begin operator, so an end operator finds just its own entries.
    operands.clear();
  }
  // Indexed in order, so a later single code overwrites an earlier one and ranges_ stays
  // ascending, which Unicode relies on. The key keeps lengths apart: 0x41 is 0x100000041 as one
  // byte and 0x200000041 as two.
  for (size_t i = 0; i < map.unicode_.size(); ++i) {
    const UnicodeRange& r = map.unicode_[i];
    if (r.low == r.high) {
      map.single_[(static_cast<std::uint64_t>(r.length) << 32) | r.low] = i;
    } else {
      map.ranges_.push_back(i);
    }
  }
  return map;
}

// `pos` must not lie beyond the end of `bytes`, as the subtraction is unsigned.
size_t CMap::CodeLength(std::string_view bytes, size_t pos, size_t fallback) const {
  const size_t left = bytes.size() - pos;
  if (spaces_.empty()) return std::max<size_t>(1, std::min(fallback, left));
  // Shorter codes are tried first. With spaces 00-80 and 8140-9FFC, the bytes 81 40 fail as 0x81
  // and match as 0x8140, giving 2.
  for (size_t n = 1; n <= 4 && n <= left; ++n) {
    std::uint32_t code = CodeValue(bytes.substr(pos, n));
    for (const Space& s : spaces_) {
      if (s.length == n && code >= s.low && code <= s.high) return n;
    }
  }
  // A code outside every range: take the shortest length the code space knows.
  size_t shortest = 4;
  for (const Space& s : spaces_) shortest = std::min(shortest, s.length);
  return std::max<size_t>(1, std::min(shortest, left));
}

std::optional<std::u32string> CMap::Unicode(std::uint32_t code, size_t length) const {
  // Later definitions win, as a CMap that redefines a code means the later one.
  std::optional<size_t> entry;
  if (auto it = single_.find((static_cast<std::uint64_t>(length) << 32) | code); it != single_.end())
    entry = it->second;
  // Walks back from the newest range and stops at those older than the single code found. With the
  // single at entry 5 and ranges at 3 and 8, only 8 is tested.
  for (auto it = ranges_.rbegin(); it != ranges_.rend() && (!entry || *it > *entry); ++it) {
    const UnicodeRange& r = unicode_[*it];
    if (r.length == length && code >= r.low && code <= r.high) {
      entry = *it;
      break;
    }
  }
  if (entry) {
    const UnicodeRange& r = unicode_[*entry];
    const size_t offset = code - r.low;
    if (!r.list.empty() || r.first.empty()) {
      // A code past the end of its list has no text, and earlier entries aren't consulted.
      if (offset < r.list.size()) return r.list[offset];
      return std::nullopt;
    }
    std::u32string text = r.first;
    // Only the last character moves: for a range from 0x10 that starts at "A", code 0x12 gives
    // "C".
    text.back() += static_cast<char32_t>(offset);
    return text;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> CMap::Cid(std::uint32_t code, size_t length) const {
  for (auto it = cids_.rbegin(); it != cids_.rend(); ++it) {
    // The newest matching range wins. With low 0x20 and first 1, code 0x22 gives CID 3.
    if (it->length == length && code >= it->low && code <= it->high) return it->first + (code - it->low);
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, size_t>> CMap::CodeFor(std::u32string_view text) const {
  if (text.empty()) return std::nullopt;
  for (const UnicodeRange& r : unicode_) {
    if (!r.list.empty()) {
      for (size_t i = 0; i < r.list.size() && r.low + i <= r.high; ++i) {
        if (r.list[i] == text) return std::make_pair(static_cast<std::uint32_t>(r.low + i), r.length);
      }
      continue;
    }
    if (r.first.size() != text.size() || r.first.empty()) continue;
    // Undoes the arithmetic of Unicode: all characters but the last must be equal, and the
    // distance between the last ones is the offset into the range. For a range 0x10-0x20 starting
    // at "A", the text "D" gives 0x13.
    if (!std::equal(r.first.begin(), r.first.end() - 1, text.begin())) continue;
    if (text.back() < r.first.back()) continue;
    const std::uint64_t offset = text.back() - r.first.back();
    if (offset <= r.high - r.low) return std::make_pair(static_cast<std::uint32_t>(r.low + offset), r.length);
  }
  return std::nullopt;
}

}  // namespace norvanta::pdf::text
