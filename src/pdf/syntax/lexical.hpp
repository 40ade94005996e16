#pragma once
// The lexical classes of PDF syntax as qpdf's tokenizer reads them, for the few places that look
// at a file's bytes themselves (where a cross-reference section starts, what follows an object).
#include <string_view>

namespace norvanta::pdf::syntax {

// White space between tokens: NUL, tab, line feed, vertical tab, form feed, carriage return and
// space.
bool IsWhiteSpace(char c);
// A character that starts a token of its own: ( ) < > [ ] { } / %.
bool IsDelimiter(char c);
// A character that ends a word (a keyword, a number, a name): white space or a delimiter.
bool EndsWord(char c);
// True when `text` starts with the keyword `word` as a token of its own: followed by white space,
// a delimiter or the end of `text`.
bool StartsWithKeyword(std::string_view text, std::string_view word);
// True when `text` starts with an object's header, "N G obj": two whole numbers and the keyword,
// with white space between them.
bool StartsWithObjectHeader(std::string_view text);

}  // namespace norvanta::pdf::syntax
