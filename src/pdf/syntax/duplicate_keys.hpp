#pragma once
// Dictionaries that hold a key more than once, read again from their bytes.
//
// qpdf keeps a key's last occurrence and notes the others. Readers that keep the first one read
// the same dictionary only when every occurrence holds the same value; this tells whether they do,
// from the tokens the dictionary holds: white space, line ends and comments between tokens do
// not count, any difference in a value does (a string's bytes, a number's text, a reference, a
// name, a nested array or dictionary). A dictionary that cannot be found where qpdf places it, or
// whose tokens do not pair into keys and values as qpdf pairs them, holds no same values.
//
// The reading is bounded: the bytes it holds at once and the tokens it reads, together, never
// exceed its budget. It asks the budget for the bytes it is about to hold before it reads them
// (an object stream's data is decoded only as far as the dictionaries it reads, and only the
// bytes around them are kept), gives them back once they are read, and spends what it tokenized.
// A dictionary the budget cannot cover is too large to check, which is no verdict on its values.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "pdf/syntax/read_losses.hpp"

namespace norvanta::pdf::syntax {

class DuplicateKeys {
 public:
  // The bytes held at once and read again, over every dictionary, before the rest are too large
  // to check: a dictionary is read once however many of its keys are noted, but nested ones
  // noted at every level are read again at each.
  static constexpr size_t kReadBudget = size_t{32} << 20;

  enum class Verdict {
    kSame,      // every occurrence of the key holds the same value
    kDiffer,    // they differ, or the dictionary is not one qpdf and this read alike
    kTooLarge,  // the budget ran out before the dictionary was read
  };

  // `input` reads the file's bytes; an object stream's are decoded through `q`. `budget` bounds
  // the bytes held and read again.
  DuplicateKeys(QPDF& q, const InputBytes& input, size_t budget = kReadBudget)
      : q_(q), input_(input), budget_(budget), bound_(budget) {}

  // Makes `warning`'s dictionary one of those read together with the others of its file or
  // object stream, in one reading of it, once one of them is judged.
  void Expect(const QPDFExc& warning);
  // Whether the dictionary `warning` ("dictionary has duplicated key /K; last occurrence
  // overrides earlier ones") is about holds the same value at every occurrence of that key.
  Verdict Judge(const QPDFExc& warning);
  // The budget it was given.
  size_t Bound() const { return bound_; }
  // The key a note names ("/K"); none for a note of another kind.
  static std::optional<std::string> KeyOf(const QPDFExc& warning);

 private:
  // For each key a dictionary holds more than once: whether every occurrence holds the same value.
  using Verdicts = std::map<std::string, bool>;
  // What reading a dictionary gave: its verdicts, or none (not found, or not read as qpdf read
  // it), or too large for the budget.
  struct Reading {
    std::optional<Verdicts> verdicts;
    bool too_large = false;
  };
  // Where a note places its dictionary: the file (0) or the object stream it names, and the
  // offset just after the dictionary's "<<".
  using Place = std::pair<int, int64_t>;

  std::optional<Place> PlaceOf(const QPDFExc& warning) const;
  // Reads every dictionary expected in `source`.
  void ReadExpected(int source);
  // Judges the dictionary of `tokens` (DictionaryTokens, whole).
  static std::optional<Verdicts> Judged(const std::vector<QPDFTokenizer::Token>& tokens);

  QPDF& q_;
  const InputBytes& input_;
  size_t budget_;
  size_t bound_;
  std::map<int, std::set<int64_t>> expected_;  // by source: offsets of dictionaries not yet read
  std::map<Place, Reading> read_;
};

}  // namespace norvanta::pdf::syntax
