#pragma once
// Dictionaries that hold a key more than once, read again from their bytes.
//
// qpdf keeps a key's last occurrence and notes the others. Readers that keep the first one read
// the same dictionary only when every occurrence holds the same value; this tells whether they do,
// from the tokens the dictionary holds: white space, line ends and comments between tokens do
// not count, any difference in a value does (a string's bytes, a number's text, a reference, a
// name, a nested array or dictionary). A dictionary that cannot be found where qpdf places it, or
// whose tokens do not pair into keys and values as qpdf pairs them, holds no same values.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "pdf/syntax/read_losses.hpp"

namespace norvanta::pdf::syntax {

class DuplicateKeys {
 public:
  // The tokens read again, over every dictionary, before the rest hold no same values: a
  // dictionary is read once however many of its keys are noted, but nested ones noted at every
  // level are read again at each.
  static constexpr size_t kReadBudget = size_t{32} << 20;

  // `input` reads the file's bytes; an object stream's are decoded through `q`. `budget` bounds
  // the bytes read again.
  DuplicateKeys(QPDF& q, const InputBytes& input, size_t budget = kReadBudget)
      : q_(q), input_(input), budget_(budget) {}

  // True when `warning` ("dictionary has duplicated key /K; last occurrence overrides earlier
  // ones") is about a dictionary whose every occurrence of that key holds the same value.
  bool HoldSameValue(const QPDFExc& warning);

 private:
  // For each key a dictionary holds more than once: whether every occurrence holds the same value.
  using Verdicts = std::map<std::string, bool>;

  // The dictionary whose "<<" ends at `offset` in `bytes`; none when it cannot be read.
  std::optional<Verdicts> Read(const InputBytes& bytes, int64_t offset);
  // Reads `count` bytes from `offset` of object stream `number`, decoded; none when it cannot be.
  InputBytes ObjectStreamBytes(int number);

  QPDF& q_;
  const InputBytes& input_;
  size_t budget_;
  // Keyed by where the offset counts (0: the file, else the object stream's number) and the offset.
  std::map<std::pair<int, int64_t>, std::optional<Verdicts>> read_;
  std::map<int, std::shared_ptr<Buffer>> object_streams_;  // null when it cannot be decoded
};

}  // namespace norvanta::pdf::syntax
