#include "pdf/syntax/two_readings.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QUtil.hh>

#include "pdf/syntax/data_pieces.hpp"
#include "pdf/syntax/dictionary_tokens.hpp"
#include "pdf/syntax/lexical.hpp"

namespace norvanta::pdf::syntax {

namespace {

// The bytes held at once to compare two candidates; past it they are too large to compare.
constexpr size_t kCompareBound = size_t{32} << 20;
// The file is scanned a block at a time.
constexpr size_t kScanBlock = size_t{1} << 20;
// How much of a line's start tells what begins there: an object's header, a keyword.
constexpr size_t kLineHeadBytes = 256;
// How much of an object's start is looked at for the name of cross-reference data.
constexpr size_t kObjectHeadBytes = 2048;
// The first bytes read for a trailer's dictionary, how many times more each further read takes,
// and the most a trailer may take.
constexpr size_t kFirstTrailerWindow = 4096;
constexpr size_t kTrailerWindowGrowth = 4;
constexpr size_t kTrailerBound = size_t{1} << 20;

constexpr std::string_view kRebuilt = "in a file whose cross-reference table had to be rebuilt";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhiteSpace(text.back())) text.remove_suffix(1);
  return text;
}

// ---- Object streams ----

// An integer token's value; none when it does not fit `T` (qpdf then reads no object of the list).
template <typename T>
std::optional<T> IntegerValue(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The objects an object stream lists, as qpdf reads its list: each number with the offset of its
// value in the stream's data. None when qpdf could not read the list (it then read none of them,
// and said so).
std::optional<std::vector<std::pair<int, size_t>>> ListedObjects(QPDFObjectHandle stream) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle n = dict.getKey("/N");
  QPDFObjectHandle first = dict.getKey("/First");
  if (!n.isInteger() || !first.isInteger() || n.getIntValue() < 0 || first.getIntValue() < 0) return std::nullopt;
  const auto count = static_cast<uint64_t>(n.getIntValue());
  const auto data_start = static_cast<uint64_t>(first.getIntValue());
  // qpdf reads the list's numbers from the data's start, as far as they go.
  for (size_t window = static_cast<size_t>(std::min<uint64_t>(data_start, kCompareBound)) + kFirstTrailerWindow;;
       window *= kTrailerWindowGrowth) {
    const std::optional<DataPieces> head = DataPieces::Decoded(stream, {{0, window}});
    if (!head) return std::nullopt;
    const std::string_view text = head->Of({0, window});
    Buffer bytes(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), text.size());
    auto in = std::make_shared<BufferInputSource>("object stream", &bytes);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    std::vector<std::pair<int, size_t>> listed;
    bool cut = false;
    for (uint64_t i = 0; i < count && !cut; ++i) {
      const QPDFTokenizer::Token number = tokenizer.readToken(in, "object stream");
      const QPDFTokenizer::Token offset = tokenizer.readToken(in, "object stream");
      if (offset.getType() == QPDFTokenizer::tt_eof && text.size() == window) {
        cut = true;  // the window ended first
      } else {
        const std::optional<int> object = number.isInteger() ? IntegerValue<int>(number.getValue()) : std::nullopt;
        const std::optional<long long> value =
            offset.isInteger() ? IntegerValue<long long>(offset.getValue()) : std::nullopt;
        if (!object || !value || *value < 0) return std::nullopt;
        listed.emplace_back(*object, static_cast<size_t>(data_start + static_cast<uint64_t>(*value)));
      }
    }
    // A number the window's end may have cut.
    cut = cut || (text.size() == window && static_cast<size_t>(in->tell()) + kLineHeadBytes > window);
    if (!cut) return listed;
    if (window >= kCompareBound) return std::nullopt;  // a list no reader reads whole either
  }
}

// The pieces of an object listed at each of `offsets` (sorted, apart) to compare: each from its
// offset to the next object's in `starts` (every offset the list holds), at most an equal share of
// the bound.
std::vector<DataRange> ComparedRanges(const std::set<size_t>& starts, const std::vector<size_t>& offsets) {
  std::vector<DataRange> ranges;
  for (size_t offset : offsets) {
    auto next = starts.upper_bound(offset);
    size_t count = kCompareBound / offsets.size();
    if (next != starts.end()) count = std::min(count, *next - offset);
    ranges.push_back({offset, count});
  }
  return ranges;
}

// Whether every piece of `ranges` in `pieces` holds the same contents, blanks at their ends aside.
// None when one was cut by the bound, not by the next object or the data's end: too large to
// compare.
std::optional<bool> SameContents(const DataPieces& pieces, const std::set<size_t>& starts,
                                 const std::vector<DataRange>& ranges) {
  std::optional<std::string_view> first;
  for (const DataRange& range : ranges) {
    const std::string_view piece = pieces.Of(range);
    auto next = starts.upper_bound(range.offset);
    const size_t extent = next == starts.end() ? ~size_t{0} : *next - range.offset;
    if (piece.size() == range.count && range.count < extent) return std::nullopt;
    if (!first) {
      first = Trimmed(piece);
    } else if (Trimmed(piece) != *first) {
      return false;
    }
  }
  return true;
}

Status ObjectStreams(const Context& ctx, QPDF& q, const std::map<QPDFObjGen, QPDFXRefEntry>& table, Reach& reach,
                     std::vector<std::string>& found) {
  std::set<int> streams;
  for (const auto& [og, entry] : table) {
    if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
  }
  for (int number : streams) {
    if (ctx.Done()) return Fail(ctx.Error());
    QPDFObjectHandle stream = q.getObject(number, 0);
    if (!stream.isStream()) continue;
    const auto listed = ListedObjects(stream);
    if (!listed) continue;
    std::map<int, std::vector<size_t>> by_number;
    std::set<size_t> starts;
    for (const auto& [object, offset] : *listed) {
      starts.insert(offset);
      if (object != number) by_number[object].push_back(offset);  // qpdf skips a stream's own number
    }
    // The objects listed twice that the trailer reaches, with the pieces of each to compare.
    std::vector<std::pair<int, std::vector<DataRange>>> twice;
    std::vector<DataRange> every;
    for (auto& [object, offsets] : by_number) {
      std::sort(offsets.begin(), offsets.end());
      offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
      if (offsets.size() < 2 || !NV_TRY(reach.Any(ctx, {QPDFObjGen(object, 0)}))) continue;
      twice.emplace_back(object, ComparedRanges(starts, offsets));
      every.insert(every.end(), twice.back().second.begin(), twice.back().second.end());
    }
    if (twice.empty()) continue;
    // One decoding for them all where their pieces fit the bound together; else one each.
    const std::optional<DataPieces> together =
        DataPieces::HeldSize(every) <= kCompareBound ? DataPieces::Decoded(stream, every) : std::nullopt;
    for (const auto& [object, ranges] : twice) {
      if (ctx.Done()) return Fail(ctx.Error());
      const std::optional<DataPieces> alone = together ? std::nullopt : DataPieces::Decoded(stream, ranges);
      const DataPieces* pieces = together ? &*together : alone ? &*alone : nullptr;
      const std::optional<bool> same = pieces ? SameContents(*pieces, starts, ranges) : std::nullopt;
      if (same && *same) continue;
      found.push_back(fmt::format("object {} 0 is listed twice in object stream {}, with {}", object, number,
                                  same ? "different contents" : "contents too large to compare"));
    }
  }
  return {};
}

// ---- A rebuilt file ----

// What begins a line of the file, as a reader that rebuilds the cross-reference table finds it.
struct Landmark {
  enum Kind { kObject, kTrailer, kOther };
  Kind kind = kOther;
  int64_t at = 0;    // where the line's first token starts
  int64_t body = 0;  // after the object's "obj" or the "trailer" keyword
  QPDFObjGen og;
  bool names_xref = false;  // an object whose start names /XRef
};

// The landmark `head` (the bytes from a line's start) begins, when it begins one: "N G obj",
// "trailer", "xref", "startxref". qpdf's rebuilding reads the line's first token, and takes a
// line whose first token is on a later line (after a comment) for none.
std::optional<Landmark> LandmarkAt(std::string_view head, int64_t line) {
  size_t p = 0;
  while (p < head.size() && IsWhiteSpace(head[p]) && head[p] != '\n' && head[p] != '\r') ++p;
  if (p == head.size() || head[p] == '\n' || head[p] == '\r' || head[p] == '%') return std::nullopt;
  Landmark mark;
  mark.at = line + static_cast<int64_t>(p);
  const std::string_view rest = head.substr(p);
  for (std::string_view keyword : {"trailer", "xref", "startxref"}) {
    if (StartsWithKeyword(rest, keyword)) {
      mark.kind = keyword == "trailer" ? Landmark::kTrailer : Landmark::kOther;
      mark.body = mark.at + static_cast<int64_t>(keyword.size());
      return mark;
    }
  }
  // Two integers (a sign allowed) and "obj", with white space between them.
  size_t q = p;
  long long numbers[2] = {0, 0};
  for (long long& number : numbers) {
    const size_t start = q;
    if (q < head.size() && (head[q] == '+' || head[q] == '-')) ++q;
    const size_t digits = q;
    while (q < head.size() && head[q] >= '0' && head[q] <= '9') ++q;
    if (q == digits || q - start > 18 || q == head.size() || !EndsWord(head[q])) return std::nullopt;
    number = QUtil::string_to_ll(std::string(head.substr(start, q - start)).c_str());
    const size_t blanks = q;
    while (q < head.size() && IsWhiteSpace(head[q])) ++q;
    if (q == blanks) return std::nullopt;
  }
  if (!StartsWithKeyword(head.substr(q), "obj")) return std::nullopt;
  if (numbers[0] < INT32_MIN || numbers[0] > INT32_MAX || numbers[1] < INT32_MIN || numbers[1] > INT32_MAX) {
    return std::nullopt;
  }
  mark.kind = Landmark::kObject;
  mark.og = QPDFObjGen(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]));
  mark.body = line + static_cast<int64_t>(q + 3);
  return mark;
}

// Every landmark of the file, in order, and last the file's end (a landmark of no kind), where
// the last object's bytes end. A line starts at the file's start and after every run of line
// ends.
Result<std::vector<Landmark>> Landmarks(const Context& ctx, const InputBytes& input) {
  std::vector<Landmark> marks;
  bool after_line_end = true;
  for (int64_t block_at = 0;; block_at += static_cast<int64_t>(kScanBlock)) {
    if (ctx.Done()) return Fail(ctx.Error());
    const std::string block = input(block_at, kScanBlock);
    for (size_t i = 0; i < block.size(); ++i) {
      const bool line_end = block[i] == '\n' || block[i] == '\r';
      if (!line_end && after_line_end) {
        const int64_t line = block_at + static_cast<int64_t>(i);
        const std::string far = i + kObjectHeadBytes > block.size() ? input(line, kObjectHeadBytes) : std::string();
        const std::string_view head = far.empty() ? std::string_view(block).substr(i) : std::string_view(far);
        if (std::optional<Landmark> mark = LandmarkAt(head.substr(0, kLineHeadBytes), line)) {
          if (mark->kind == Landmark::kObject) {
            mark->names_xref = head.substr(0, kObjectHeadBytes).find("/XRef") != std::string_view::npos;
          }
          marks.push_back(*mark);
        }
      }
      after_line_end = line_end;
    }
    if (block.size() < kScanBlock) {
      Landmark end;
      end.at = end.body = block_at + static_cast<int64_t>(block.size());
      marks.push_back(end);
      return marks;
    }
  }
}

// The bytes from `begin` to `end` of the file without the blanks at their ends, read a piece at a
// time.
std::pair<int64_t, int64_t> TrimmedRange(const InputBytes& input, int64_t begin, int64_t end) {
  constexpr size_t kPiece = 4096;
  while (begin < end) {
    const std::string piece = input(begin, static_cast<size_t>(std::min<int64_t>(end - begin, kPiece)));
    if (piece.empty()) return {begin, begin};
    const size_t content = std::string_view(piece).find_first_not_of(std::string_view("\0\t\n\v\f\r ", 7));
    if (content != std::string_view::npos) {
      begin += static_cast<int64_t>(content);
      break;
    }
    begin += static_cast<int64_t>(piece.size());
  }
  while (end > begin) {
    const int64_t from = std::max(begin, end - static_cast<int64_t>(kPiece));
    const std::string piece = input(from, static_cast<size_t>(end - from));
    const size_t content = std::string_view(piece).find_last_not_of(std::string_view("\0\t\n\v\f\r ", 7));
    if (content != std::string_view::npos) return {begin, from + static_cast<int64_t>(content) + 1};
    end = from;
  }
  return {begin, begin};
}

// True when the file holds the same bytes at two ranges, `a` trimmed already and `b` with the
// blanks at its ends aside.
bool SameBytes(const InputBytes& input, std::pair<int64_t, int64_t> a, std::pair<int64_t, int64_t> b) {
  b = TrimmedRange(input, b.first, b.second);
  if (a.second - a.first != b.second - b.first) return false;
  for (int64_t done = 0; done < a.second - a.first; done += static_cast<int64_t>(kScanBlock)) {
    const auto count = static_cast<size_t>(std::min<int64_t>(a.second - a.first - done, kScanBlock));
    if (input(a.first + done, count) != input(b.first + done, count)) return false;
  }
  return true;
}

// The top-level entries of the dictionary that starts at `at` (after blanks), with its tokens;
// none when no dictionary starts there. `readable` is false for one that cannot be read within
// the bound, or within the bytes `left` for reading (then none are left).
struct ReadDictionary {
  std::vector<Token> tokens;
  std::vector<DictionaryEntry> entries;
};
std::optional<ReadDictionary> DictionaryAt(const InputBytes& input, int64_t at, bool& readable, size_t& left) {
  readable = true;
  auto read = [&](int64_t from, size_t count) -> std::optional<std::string> {
    if (count > left) {
      left = 0;
      return std::nullopt;
    }
    left -= count;
    return input(from, count);
  };
  const std::optional<std::string> start = read(at, kFirstTrailerWindow);
  if (!start) {
    readable = false;
    return std::nullopt;
  }
  const size_t content = start->find_first_not_of(std::string_view("\0\t\n\v\f\r ", 7));
  if (content == std::string::npos || start->compare(content, 2, "<<") != 0) return std::nullopt;
  at += static_cast<int64_t>(content);
  ReadDictionary dict;
  // The first bytes read serve as the first window.
  std::optional<std::string> text = start->substr(content);
  bool more = start->size() == kFirstTrailerWindow;
  for (size_t window = kFirstTrailerWindow; window <= kTrailerBound; window *= kTrailerWindowGrowth) {
    if (window > kFirstTrailerWindow) {
      text = read(at, window);
      if (!text) break;
      more = text->size() == window;
    }
    size_t used = 0;
    const DictionaryScan scan = DictionaryTokens(*text, more, dict.tokens, used);
    if (scan == DictionaryScan::kUnreadable) break;
    if (scan == DictionaryScan::kWhole) {
      std::optional<std::vector<DictionaryEntry>> entries = DictionaryEntries(dict.tokens);
      if (!entries) break;
      dict.entries = std::move(*entries);
      return dict;
    }
  }
  readable = false;
  return std::nullopt;
}

// A dictionary's value of `key` as text ("1 0 R"; the last occurrence, as qpdf keeps it), or
// `absent`.
std::string ValueText(const ReadDictionary& dict, std::string_view key, std::string_view absent) {
  std::string text(absent);
  for (const DictionaryEntry& entry : dict.entries) {
    if (entry.key != key) continue;
    text.clear();
    for (size_t i = entry.begin; i < entry.end; ++i) {
      text += (text.empty() ? "" : " ") + dict.tokens[i].getRawValue();
    }
  }
  return text;
}

Status RebuiltFile(const Context& ctx, const InputBytes& input, Reach& reach, std::vector<std::string>& found) {
  const std::vector<Landmark> marks = NV_TRY(Landmarks(ctx, input));
  // Objects defined twice, each definition up to the next landmark.
  std::map<QPDFObjGen, std::vector<std::pair<int64_t, int64_t>>> definitions;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].kind != Landmark::kObject) continue;
    // The file's end is the last landmark.
    definitions[marks[i].og].emplace_back(marks[i].body, marks[i + 1].at);
  }
  for (const auto& [og, ranges] : definitions) {
    if (ctx.Done()) return Fail(ctx.Error());
    if (ranges.size() < 2 || !NV_TRY(reach.Any(ctx, {og}))) continue;
    const std::pair<int64_t, int64_t> first = TrimmedRange(input, ranges.front().first, ranges.front().second);
    for (size_t i = 1; i < ranges.size(); ++i) {
      if (SameBytes(input, first, ranges[i])) continue;
      found.push_back(
          fmt::format("object {} is defined twice, with different contents, {}", og.unparse(' '), kRebuilt));
      break;
    }
  }
  // The trailers: those the "trailer" keyword begins, and the dictionaries of cross-reference
  // streams, which rebuilding readers take for trailers too.
  // What reading them takes in all is bounded: a file of many trailers that do not end would
  // have each read on over all the others.
  std::set<std::string> catalogs;
  std::set<std::string> encryptions;
  size_t left = kCompareBound;
  for (const Landmark& mark : marks) {
    if (mark.kind == Landmark::kOther || (mark.kind == Landmark::kObject && !mark.names_xref)) continue;
    if (ctx.Done()) return Fail(ctx.Error());
    bool readable = true;
    const std::optional<ReadDictionary> dict = DictionaryAt(input, mark.body, readable, left);
    if (!readable) {
      found.push_back(left == 0 ? fmt::format("its trailers are too many or too large to compare, {}", kRebuilt)
                                : fmt::format("a trailer at offset {} cannot be read, {}", mark.at, kRebuilt));
      break;
    }
    if (!dict) continue;
    if (mark.kind == Landmark::kObject && ValueText(*dict, "/Type", "") != "/XRef") continue;
    const std::string root = ValueText(*dict, "/Root", "");
    if (root.empty()) continue;  // names no catalog: no reader takes it for the trailer
    catalogs.insert(root);
    encryptions.insert(ValueText(*dict, "/Encrypt", "none"));
  }
  if (catalogs.size() > 1) {
    found.push_back(fmt::format("its trailers name different catalogs ({}), {}", fmt::join(catalogs, ", "), kRebuilt));
  }
  if (encryptions.size() > 1) {
    found.push_back(
        fmt::format("its trailers name different encryption ({}), {}", fmt::join(encryptions, ", "), kRebuilt));
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> TwoWayReadings(const Context& ctx, QPDF& q,
                                                const std::map<QPDFObjGen, QPDFXRefEntry>& table,
                                                const InputBytes& input, bool rebuilt, Reach& reach) {
  std::vector<std::string> found;
  NV_TRY(ObjectStreams(ctx, q, table, reach, found));
  if (rebuilt) NV_TRY(RebuiltFile(ctx, input, reach, found));
  return found;
}

}  // namespace norvanta::pdf::syntax
