#include "pdf/syntax/dictionary_tokens.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>

namespace norvanta::pdf::syntax {

namespace {

// Where the value that starts at `tokens[at]` ends: after its nested array or dictionary, after
// "N G R", or after its one token. None for a token no value starts with.
std::optional<size_t> ValueEnd(const std::vector<Token>& tokens, size_t at) {
  switch (tokens[at].getType()) {
    case QPDFTokenizer::tt_array_open:
    case QPDFTokenizer::tt_dict_open: {
      // Every close matches its open (DictionaryTokens).
      size_t depth = 0;
      for (size_t i = at; i < tokens.size(); ++i) {
        const auto type = tokens[i].getType();
        if (type == QPDFTokenizer::tt_array_open || type == QPDFTokenizer::tt_dict_open) ++depth;
        if ((type == QPDFTokenizer::tt_array_close || type == QPDFTokenizer::tt_dict_close) && --depth == 0) {
          return i + 1;
        }
      }
      return std::nullopt;
    }
    case QPDFTokenizer::tt_integer:
      // qpdf makes a reference of the two integers just before an "R".
      if (at + 2 < tokens.size() && tokens[at + 1].isInteger() && tokens[at + 2].isWord("R")) return at + 3;
      return at + 1;
    case QPDFTokenizer::tt_array_close:
    case QPDFTokenizer::tt_dict_close:
    case QPDFTokenizer::tt_word:
      return std::nullopt;
    default:
      return at + 1;
  }
}

}  // namespace

DictionaryScan DictionaryTokens(std::string_view text, bool more, std::vector<Token>& tokens, size_t& read) {
  // Read where the bytes lie: the buffer only points at them.
  Buffer bytes(reinterpret_cast<unsigned char*>(const_cast<char*>(text.data())), text.size());
  auto in = std::make_shared<BufferInputSource>("dictionary", &bytes);
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  std::vector<QPDFTokenizer::token_type_e> open;  // the dictionaries and arrays not yet closed
  tokens.clear();
  read = 0;
  for (;;) {
    Token token = tokenizer.readToken(in, "dictionary", /*allow_bad=*/true);
    read = static_cast<size_t>(in->tell());
    switch (token.getType()) {
      case QPDFTokenizer::tt_dict_open:
      case QPDFTokenizer::tt_array_open:
        // The first token is the dictionary's own "<<", at the very start.
        if (open.empty() && (token.getType() != QPDFTokenizer::tt_dict_open || read != 2)) {
          return DictionaryScan::kUnreadable;
        }
        open.push_back(token.getType());
        if (open.size() == 1) continue;
        break;
      case QPDFTokenizer::tt_dict_close:
      case QPDFTokenizer::tt_array_close: {
        const auto opener = token.getType() == QPDFTokenizer::tt_dict_close ? QPDFTokenizer::tt_dict_open
                                                                            : QPDFTokenizer::tt_array_open;
        if (open.empty() || open.back() != opener) return DictionaryScan::kUnreadable;
        open.pop_back();
        if (open.empty()) return DictionaryScan::kWhole;
        break;
      }
      case QPDFTokenizer::tt_integer:
      case QPDFTokenizer::tt_real:
      case QPDFTokenizer::tt_name:
      case QPDFTokenizer::tt_string:
      case QPDFTokenizer::tt_null:
      case QPDFTokenizer::tt_bool:
        if (open.empty()) return DictionaryScan::kUnreadable;
        break;
      case QPDFTokenizer::tt_word:
        // The "R" of a reference; any other word qpdf reads as something else.
        if (open.empty() || !token.isWord("R")) return DictionaryScan::kUnreadable;
        break;
      case QPDFTokenizer::tt_eof:
        return more ? DictionaryScan::kCut : DictionaryScan::kUnreadable;
      case QPDFTokenizer::tt_bad:
        // A token the bytes' end cut may read whole with more of them.
        return more && read == text.size() ? DictionaryScan::kCut : DictionaryScan::kUnreadable;
      default:  // braces, an inline image
        return DictionaryScan::kUnreadable;
    }
    tokens.push_back(std::move(token));
  }
}

std::optional<std::vector<DictionaryEntry>> DictionaryEntries(const std::vector<Token>& tokens) {
  // Keys and values alternate; a key is a name.
  std::vector<DictionaryEntry> entries;
  for (size_t at = 0; at < tokens.size();) {
    if (tokens[at].getType() != QPDFTokenizer::tt_name || at + 1 == tokens.size()) return std::nullopt;
    const std::optional<size_t> end = ValueEnd(tokens, at + 1);
    if (!end) return std::nullopt;
    entries.push_back({tokens[at].getValue(), at + 1, *end});
    at = *end;
  }
  return entries;
}

bool SameValue(const std::vector<Token>& tokens, const DictionaryEntry& a, const DictionaryEntry& b) {
  const auto at = [&tokens](size_t i) { return tokens.begin() + static_cast<ptrdiff_t>(i); };
  return std::equal(at(a.begin), at(a.end), at(b.begin), at(b.end));
}

}  // namespace norvanta::pdf::syntax
