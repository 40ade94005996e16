#include "platform/json/decode.hpp"

#include <sstream>
#include <string>

namespace norvanta::json {
namespace {

bool OnlySpace(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

Result<nlohmann::ordered_json> Decode(std::string_view body) {
  if (OnlySpace(body)) return Fail("unexpected end of JSON input");
  try {
    return nlohmann::ordered_json::parse(body.begin(), body.end());
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(std::string("invalid JSON: ") + e.what());
  }
}

Result<nlohmann::ordered_json> DecodeFirst(std::string_view body) {
  if (OnlySpace(body)) return Fail("EOF");
  // Reading from a stream stops at the end of the first value instead of demanding the end of
  // the input.
  std::istringstream in{std::string(body)};
  nlohmann::ordered_json value;
  try {
    in >> value;
  } catch (const nlohmann::ordered_json::exception& e) {
    return Fail(std::string("invalid JSON: ") + e.what());
  }
  return value;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

const nlohmann::ordered_json* FindMember(const nlohmann::ordered_json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const nlohmann::ordered_json* folded = nullptr;
  for (const auto& [key, value] : object.items()) {
    if (key == name) return &value;
    if (folded == nullptr && EqualFold(key, name)) folded = &value;
  }
  return folded;
}

}  // namespace norvanta::json
