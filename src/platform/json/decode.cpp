#include "platform/json/decode.hpp"

#include <sstream>
#include <string>

#include "platform/json/syntax_error.hpp"
#include "platform/json/text_scan.hpp"
#include "platform/util/ascii_case.hpp"

namespace norvanta::json {
namespace {

bool OnlySpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

bool TooDeep(std::string_view s) { return NestsDeeperThan(s, kMaxNesting); }

constexpr std::string_view kTooDeep = "invalid JSON: exceeded max depth";

}  // namespace

Result<nlohmann::ordered_json> Decode(std::string_view body) {
  if (OnlySpace(body)) return Fail("unexpected end of JSON input");
  if (TooDeep(body)) return Fail(std::string(kTooDeep));
  try {
    return nlohmann::ordered_json::parse(body.begin(), body.end());
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(SyntaxErrorText(e));
  }
}

Result<nlohmann::ordered_json> DecodeFirst(std::string_view body) {
  if (OnlySpace(body)) return Fail("EOF");
  if (TooDeep(body)) return Fail(std::string(kTooDeep));
  // Reading from a stream stops at the end of the first value instead of demanding the end of
  // the input.
  std::istringstream in{std::string(body)};
  nlohmann::ordered_json value;
  try {
    in >> value;
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(SyntaxErrorText(e));
  }
  return value;
}

namespace {

template <class J>
const J* FindIn(const J& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const J* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &*it;
    if (util::EqualFoldAscii(it.key(), name)) folded = &*it;
  }
  return folded;
}

}  // namespace

const nlohmann::ordered_json* FindMember(const nlohmann::ordered_json& object, std::string_view name) {
  return FindIn(object, name);
}

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name) { return FindIn(object, name); }

}  // namespace norvanta::json
