#pragma once
// A dictionary read again from its bytes, token by token, with qpdf's tokenizer: for the places
// that compare what a file holds with what qpdf made of it (a key held twice, the trailers of a
// rebuilt file). White space, line ends and comments between tokens do not count.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDFTokenizer.hh>

namespace norvanta::pdf::syntax {

using Token = QPDFTokenizer::Token;

enum class DictionaryScan {
  kWhole,       // the dictionary ended within the bytes
  kCut,         // the bytes ended first, and more follow them
  kUnreadable,  // not a dictionary qpdf and this read alike
};

// The tokens of the dictionary `text` starts with ("<<" its first two bytes), without its "<<"
// and its ">>"; `read` gets how many bytes they took. `more` says whether the input goes on
// past `text`. Only what qpdf reads as values counts: numbers, names, strings, null, booleans,
// the "R" of a reference, nested arrays and dictionaries.
DictionaryScan DictionaryTokens(std::string_view text, bool more, std::vector<Token>& tokens, size_t& read);

// One entry of a dictionary's tokens: its key and where its value's tokens begin and end.
struct DictionaryEntry {
  std::string key;
  size_t begin = 0;
  size_t end = 0;
};

// The entries of a whole dictionary's tokens (DictionaryTokens) in their order, a key held twice
// as often as it is held; none when they do not pair into keys (names) and values as qpdf pairs
// them.
std::optional<std::vector<DictionaryEntry>> DictionaryEntries(const std::vector<Token>& tokens);

// True when the values at [a.begin, a.end) and [b.begin, b.end) of `tokens` are the same, token
// for token.
bool SameValue(const std::vector<Token>& tokens, const DictionaryEntry& a, const DictionaryEntry& b);

}  // namespace norvanta::pdf::syntax
