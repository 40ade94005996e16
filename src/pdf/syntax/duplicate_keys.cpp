#include "pdf/syntax/duplicate_keys.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <exception>
#include <string_view>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/syntax/data_pieces.hpp"
#include "pdf/syntax/dictionary_tokens.hpp"

namespace norvanta::pdf::syntax {

namespace {

// qpdf's note, around the key it names.
constexpr std::string_view kNoteStart = "dictionary has duplicated key ";
constexpr std::string_view kNoteEnd = "; last occurrence overrides earlier ones";
// What qpdf adds to the input's name for the objects kept in an object stream.
constexpr std::string_view kObjectStreamWord = " object stream ";

// The bytes first read for a dictionary, and how many times more each further read takes while
// the dictionary does not end within them.
constexpr size_t kFirstWindow = 4096;
constexpr size_t kWindowGrowth = 4;

}  // namespace

std::optional<std::string> DuplicateKeys::KeyOf(const QPDFExc& warning) {
  const std::string_view note = warning.getMessageDetail();
  if (note.size() <= kNoteStart.size() + kNoteEnd.size() || !note.starts_with(kNoteStart) ||
      !note.ends_with(kNoteEnd)) {
    return std::nullopt;
  }
  return std::string(note.substr(kNoteStart.size(), note.size() - kNoteStart.size() - kNoteEnd.size()));
}

std::optional<DuplicateKeys::Place> DuplicateKeys::PlaceOf(const QPDFExc& warning) const {
  if (!KeyOf(warning)) return std::nullopt;
  // The offset counts in the file, or in the decoded data of the object stream qpdf names after
  // the input's name. qpdf places the note just after the dictionary's "<<".
  std::string_view source = warning.getFilename();
  const std::string name = q_.getFilename();
  int stream = 0;
  if (source != name) {
    if (!source.starts_with(name) || !source.substr(name.size()).starts_with(kObjectStreamWord)) return std::nullopt;
    source.remove_prefix(name.size() + kObjectStreamWord.size());
    auto [end, ec] = std::from_chars(source.data(), source.data() + source.size(), stream);
    if (ec != std::errc() || end != source.data() + source.size() || stream <= 0) return std::nullopt;
  }
  if (warning.getFilePosition() < 2) return std::nullopt;
  return Place(stream, warning.getFilePosition());
}

void DuplicateKeys::Expect(const QPDFExc& warning) {
  if (std::optional<Place> place = PlaceOf(warning); place && !read_.contains(*place)) {
    expected_[place->first].insert(place->second);
  }
}

DuplicateKeys::Verdict DuplicateKeys::Judge(const QPDFExc& warning) {
  const std::optional<std::string> key = KeyOf(warning);
  const std::optional<Place> place = PlaceOf(warning);
  if (!key || !place) return Verdict::kDiffer;
  if (!read_.contains(*place)) {
    expected_[place->first].insert(place->second);
    ReadExpected(place->first);
  }
  const Reading& reading = read_.at(*place);
  if (reading.too_large) return Verdict::kTooLarge;
  if (!reading.verdicts) return Verdict::kDiffer;
  const auto verdict = reading.verdicts->find(*key);
  return verdict != reading.verdicts->end() && verdict->second ? Verdict::kSame : Verdict::kDiffer;
}

void DuplicateKeys::ReadExpected(int source) {
  std::map<int64_t, size_t> windows;  // what each dictionary still to read takes, by its offset
  for (int64_t offset : expected_[source]) windows.emplace(offset, kFirstWindow);
  expected_.erase(source);
  // Each round holds the windows that fit the budget's rest, in the order of the data (one
  // decoding of an object stream reads them all; the file is read where it lies, a window a
  // round), and reads their dictionaries; those the bytes cut are read again in a larger window
  // in a later round. A window that does not fit waits for the next round, and one that does not
  // fit alone is cut to what the budget allows.
  while (!windows.empty()) {
    std::vector<DataRange> ranges;
    std::vector<int64_t> asked;
    std::vector<bool> limited;  // the budget cut the window short
    size_t held = 0;            // the size of the ranges' union
    size_t held_end = 0;        // where the union ends (the ranges come in order of their offsets)
    for (auto next = windows.begin(); next != windows.end();) {
      const auto [offset, window] = *next;
      DataRange range{static_cast<size_t>(offset) - 2, window};
      const size_t from = std::max(range.offset, held_end);  // where this range adds to the union
      const size_t room = budget_ - held;
      bool cut = false;
      if (range.offset + range.count > from + room) {
        if (!asked.empty()) break;
        // A dictionary read again is longer than the window that cut it before.
        const size_t known = window > kFirstWindow ? window / kWindowGrowth : 0;
        if (room <= known) {
          read_[{source, offset}].too_large = true;
          next = windows.erase(next);
          continue;
        }
        range.count = from + room - range.offset;
        cut = true;
      }
      held += range.offset + range.count > from ? range.offset + range.count - from : 0;
      held_end = std::max(held_end, range.offset + range.count);
      ranges.push_back(range);
      asked.push_back(offset);
      limited.push_back(cut);
      next = windows.erase(next);
      if (source == 0) break;
    }
    if (asked.empty()) return;
    // The bytes held (at most what is left of the budget, asked above) are given back once read;
    // what was read again stays spent.
    std::optional<DataPieces> pieces;
    try {
      if (source == 0) {
        pieces = DataPieces::Read(input_, ranges);
      } else {
        pieces = DataPieces::Decoded(q_.getObject(source, 0), ranges);
      }
    } catch (const std::exception&) {
      // Bytes that cannot be read hold no same values.
    }
    size_t spent = 0;
    std::vector<QPDFTokenizer::Token> tokens;
    for (size_t i = 0; i < asked.size(); ++i) {
      Reading& reading = read_[{source, asked[i]}];
      if (!pieces) continue;
      const std::string_view text = pieces->Of(ranges[i]);
      size_t read = 0;
      const DictionaryScan scan = DictionaryTokens(text, text.size() == ranges[i].count, tokens, read);
      spent += read;
      if (scan == DictionaryScan::kWhole) {
        reading.verdicts = Judged(tokens);
      } else if (scan == DictionaryScan::kCut && limited[i]) {
        reading.too_large = true;
      } else if (scan == DictionaryScan::kCut) {
        read_.erase({source, asked[i]});
        windows.emplace(asked[i], ranges[i].count * kWindowGrowth);
      }
    }
    budget_ -= std::min(spent, budget_);
  }
}

std::optional<DuplicateKeys::Verdicts> DuplicateKeys::Judged(const std::vector<QPDFTokenizer::Token>& tokens) {
  const std::optional<std::vector<DictionaryEntry>> entries = DictionaryEntries(tokens);
  if (!entries) return std::nullopt;
  // For each key: its first occurrence, and whether it comes again, each time with the same value.
  struct Seen {
    const DictionaryEntry* first;
    bool again = false;
    bool same = true;
  };
  std::map<std::string, Seen> seen;
  for (const DictionaryEntry& entry : *entries) {
    auto [key, first] = seen.try_emplace(entry.key, Seen{&entry});
    if (first) continue;
    key->second.again = true;
    key->second.same = key->second.same && SameValue(tokens, *key->second.first, entry);
  }
  Verdicts verdicts;
  for (const auto& [key, s] : seen) {
    if (s.again) verdicts.emplace(key, s.same);
  }
  return verdicts;
}

}  // namespace norvanta::pdf::syntax
