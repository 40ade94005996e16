#include "platform/json/syntax_error.hpp"

#include <string_view>

#include <nlohmann/json.hpp>

namespace norvanta::json {

namespace {

// The part of `text` after `marker` up to the next "; " (or the end); empty without the marker.
std::string_view After(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  std::string_view rest = text.substr(at + marker.size());
  return rest.substr(0, rest.find("; "));
}

}  // namespace

std::string SyntaxErrorText(const nlohmann::json::exception& e, std::size_t unseen) {
  const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&e);
  if (parse == nullptr) return "invalid JSON";
  // The parser writes "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
  // error while parsing object key - invalid literal; last read: '{b'; expected string literal".
  const std::string_view what = e.what();
  std::string text = "invalid JSON: syntax error at byte " + std::to_string(parse->byte + unseen);
  const std::string_view parsing = After(what, "syntax error while parsing ");
  const std::size_t dash = parsing.find(" - ");
  const std::string_view context = parsing.substr(0, dash);
  if (!context.empty()) text += " while parsing " + std::string(context);
  if (dash != std::string_view::npos) {
    // What came: a kind of token, or the lexer's complaint about one ("invalid string: missing
    // closing quote for string"); the text it last read follows after "; " and is left out.
    text += ": " + std::string(parsing.substr(dash + 3));
  }
  const std::string_view expected = After(what, "; expected ");
  if (!expected.empty()) text += "; expected " + std::string(expected);
  return text;
}

}  // namespace norvanta::json
