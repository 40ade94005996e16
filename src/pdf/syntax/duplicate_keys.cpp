#include "pdf/syntax/duplicate_keys.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <exception>
#include <string_view>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

namespace norvanta::pdf::syntax {

namespace {

using Token = QPDFTokenizer::Token;

// qpdf's note, around the key it names.
constexpr std::string_view kNoteStart = "dictionary has duplicated key ";
constexpr std::string_view kNoteEnd = "; last occurrence overrides earlier ones";
// What qpdf adds to the input's name for the objects kept in an object stream.
constexpr std::string_view kObjectStreamWord = " object stream ";

// The bytes first read for a dictionary, and how many times more each further read takes while
// the dictionary does not end within them.
constexpr size_t kFirstWindow = 4096;
constexpr size_t kWindowGrowth = 4;

enum class Scan {
  kWhole,       // the dictionary ended within the bytes
  kCut,         // the bytes ended first, and more follow them
  kUnreadable,  // not a dictionary qpdf and this read alike
};

// The tokens of the dictionary `text` starts with ("<<" its first two bytes), without its "<<"
// and its ">>"; `read` gets how many bytes they took. `more` says whether the input goes on
// past `text`.
Scan DictionaryTokens(const std::string& text, bool more, std::vector<Token>& tokens, size_t& read) {
  auto in = std::make_shared<BufferInputSource>("dictionary", text);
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
        if (open.empty() && (token.getType() != QPDFTokenizer::tt_dict_open || read != 2)) return Scan::kUnreadable;
        open.push_back(token.getType());
        if (open.size() == 1) continue;
        break;
      case QPDFTokenizer::tt_dict_close:
      case QPDFTokenizer::tt_array_close: {
        const auto opener = token.getType() == QPDFTokenizer::tt_dict_close ? QPDFTokenizer::tt_dict_open
                                                                            : QPDFTokenizer::tt_array_open;
        if (open.empty() || open.back() != opener) return Scan::kUnreadable;
        open.pop_back();
        if (open.empty()) return Scan::kWhole;
        break;
      }
      case QPDFTokenizer::tt_integer:
      case QPDFTokenizer::tt_real:
      case QPDFTokenizer::tt_name:
      case QPDFTokenizer::tt_string:
      case QPDFTokenizer::tt_null:
      case QPDFTokenizer::tt_bool:
        if (open.empty()) return Scan::kUnreadable;
        break;
      case QPDFTokenizer::tt_word:
        // The "R" of a reference; any other word qpdf reads as something else.
        if (open.empty() || !token.isWord("R")) return Scan::kUnreadable;
        break;
      case QPDFTokenizer::tt_eof:
        return more ? Scan::kCut : Scan::kUnreadable;
      case QPDFTokenizer::tt_bad:
        // A token the bytes' end cut may read whole with more of them.
        return more && read == text.size() ? Scan::kCut : Scan::kUnreadable;
      default:  // braces, an inline image
        return Scan::kUnreadable;
    }
    tokens.push_back(std::move(token));
  }
}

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

bool DuplicateKeys::HoldSameValue(const QPDFExc& warning) {
  const std::string_view note = warning.getMessageDetail();
  if (note.size() <= kNoteStart.size() + kNoteEnd.size() || !note.starts_with(kNoteStart) ||
      !note.ends_with(kNoteEnd)) {
    return false;
  }
  const std::string key(note.substr(kNoteStart.size(), note.size() - kNoteStart.size() - kNoteEnd.size()));

  // The offset counts in the file, or in the decoded data of the object stream qpdf names after
  // the input's name.
  std::string_view source = warning.getFilename();
  const std::string name = q_.getFilename();
  int stream = 0;
  if (source != name) {
    if (!source.starts_with(name) || !source.substr(name.size()).starts_with(kObjectStreamWord)) return false;
    source.remove_prefix(name.size() + kObjectStreamWord.size());
    auto [end, ec] = std::from_chars(source.data(), source.data() + source.size(), stream);
    if (ec != std::errc() || end != source.data() + source.size() || stream <= 0) return false;
  }

  const int64_t offset = warning.getFilePosition();
  auto [entry, added] = read_.try_emplace({stream, offset});
  if (added) {
    try {
      entry->second = stream == 0 ? Read(input_, offset) : Read(ObjectStreamBytes(stream), offset);
    } catch (const std::exception&) {
      // Bytes that cannot be read hold no same values.
    }
  }
  if (!entry->second) return false;
  const auto verdict = entry->second->find(key);
  return verdict != entry->second->end() && verdict->second;
}

std::optional<DuplicateKeys::Verdicts> DuplicateKeys::Read(const InputBytes& bytes, int64_t offset) {
  // qpdf places the note just after the dictionary's "<<".
  if (offset < 2) return std::nullopt;
  std::vector<Token> tokens;
  for (size_t window = kFirstWindow;; window *= kWindowGrowth) {
    const size_t count = std::min(window, budget_);
    if (count == 0) return std::nullopt;
    const std::string text = bytes(offset - 2, count);
    size_t read = 0;
    const Scan scan = DictionaryTokens(text, text.size() == count, tokens, read);
    budget_ -= std::min(read, budget_);
    if (scan == Scan::kWhole) break;
    if (scan == Scan::kUnreadable || count < window) return std::nullopt;
  }

  // Keys and values alternate; a key is a name. For each key: its first value's tokens, and
  // whether it comes again, each time with the same tokens.
  struct Seen {
    size_t begin, end;
    bool again = false;
    bool same = true;
  };
  std::map<std::string, Seen> seen;
  for (size_t at = 0; at < tokens.size();) {
    if (tokens[at].getType() != QPDFTokenizer::tt_name || at + 1 == tokens.size()) return std::nullopt;
    const std::optional<size_t> end = ValueEnd(tokens, at + 1);
    if (!end) return std::nullopt;
    auto [key, first] = seen.try_emplace(tokens[at].getValue(), Seen{at + 1, *end});
    if (!first) {
      Seen& s = key->second;
      s.again = true;
      s.same =
          s.same &&
          std::equal(tokens.begin() + static_cast<ptrdiff_t>(s.begin), tokens.begin() + static_cast<ptrdiff_t>(s.end),
                     tokens.begin() + static_cast<ptrdiff_t>(at + 1), tokens.begin() + static_cast<ptrdiff_t>(*end));
    }
    at = *end;
  }
  Verdicts verdicts;
  for (const auto& [key, s] : seen) {
    if (s.again) verdicts.emplace(key, s.same);
  }
  return verdicts;
}

InputBytes DuplicateKeys::ObjectStreamBytes(int number) {
  auto [entry, added] = object_streams_.try_emplace(number);
  if (added) {
    try {
      // Decoded as qpdf decodes an object stream to read the objects it holds.
      QPDFObjectHandle stream = q_.getObject(number, 0);
      if (stream.isStream()) entry->second = stream.getStreamData(qpdf_dl_specialized);
    } catch (const std::exception&) {
      // Data that cannot be decoded holds no dictionary to read again.
    }
  }
  return [data = entry->second](int64_t offset, size_t count) {
    if (!data || offset < 0 || static_cast<uint64_t>(offset) >= data->getSize()) return std::string();
    const auto at = static_cast<size_t>(offset);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()) + at, std::min(count, data->getSize() - at));
  };
}

}  // namespace norvanta::pdf::syntax
