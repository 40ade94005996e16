#pragma once
// CMaps as fonts carry them: a ToUnicode map (codes to characters) or an embedded encoding of
// a composite font (codes to CIDs), each with the code space that says how long a code is.
//
// The parser reads the operators that matter (begincodespacerange, beginbfchar, beginbfrange,
// begincidchar, begincidrange) with their operands and skips everything else; it never fails:
// what it can't read is left out. Ranges are kept as ranges, so a map of the whole 16-bit
// space costs no more than one entry.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace norvanta::pdf::text {

class CMap {
 public:
  static CMap Parse(std::string_view data);

  // The length in bytes of the code that starts at `pos`: the code-space range it falls in;
  // without code-space ranges, `fallback` bytes. Always at least 1 and never past the end.
  size_t CodeLength(std::string_view bytes, size_t pos, size_t fallback) const;

  // The characters of a code of `length` bytes; none when the map doesn't hold it.
  std::optional<std::u32string> Unicode(std::uint32_t code, size_t length) const;
  // The CID of a code of `length` bytes; none when the map doesn't hold it.
  std::optional<std::uint32_t> Cid(std::uint32_t code, size_t length) const;
  // A code (and its length) that maps to exactly `text`; the first in map order.
  std::optional<std::pair<std::uint32_t, size_t>> CodeFor(std::u32string_view text) const;

  bool HasUnicode() const { return !unicode_.empty(); }

 private:
  struct Space {
    std::uint32_t low, high;
    size_t length;
  };
  struct UnicodeRange {
    std::uint32_t low, high;
    size_t length;
    std::u32string first;              // the text of `low`; later codes add to its last character
    std::vector<std::u32string> list;  // or one text per code
  };
  struct CidRange {
    std::uint32_t low, high;
    size_t length;
    std::uint32_t first;
  };
  std::vector<Space> spaces_;
  std::vector<UnicodeRange> unicode_;
  // Single codes (length, code) -> their last entry in unicode_; ranges of more than one code.
  std::unordered_map<std::uint64_t, size_t> single_;
  std::vector<size_t> ranges_;
  std::vector<CidRange> cids_;
};

}  // namespace norvanta::pdf::text
