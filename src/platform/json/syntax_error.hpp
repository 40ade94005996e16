#pragma once
// The program's own words for a text the JSON parser refused: where (the byte), while reading
// what, what came and what was expected. The parser's own message quotes the text it last read,
// which may be part of a credential, so it never reaches an answer or a record as it stands.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace norvanta::json {

// "invalid JSON: syntax error at byte 2 while parsing an object key: invalid literal; expected a
// string literal", or for other failures of the parser "invalid JSON". `unseen`: bytes of the
// text before the error that the parser was not given (values passed over unread), which count
// in the byte named.
std::string SyntaxErrorText(const nlohmann::json::exception& e, std::size_t unseen = 0);

}  // namespace norvanta::json
