#include "platform/json/compact.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/syntax_error.hpp"
#include "platform/json/text_scan.hpp"

namespace norvanta::json {

Result<std::string> Compact(std::string_view text) {
  // The text comes from outside: nesting past the decoder's bound is refused before parsing.
  if (NestsDeeperThan(text, kMaxNesting)) return Fail(Err::New("exceeded max depth"));
  try {
    const auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const nlohmann::json::exception& e) {
    return Fail(Err::New(SyntaxErrorText(e)));
  }
  std::string out;
  out.reserve(text.size());
  VisitChars(text, [&out](char c, bool in_string) {
    if (in_string || (c != ' ' && c != '\t' && c != '\n' && c != '\r')) out.push_back(c);
  });
  return out;
}

}  // namespace norvanta::json
