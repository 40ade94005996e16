/*
 * Sends both whole-value decodings through DecodeShaped, differing only in the extent, and serves
 * both JSON object types with one lookup template. The pointer a lookup returns points into the
 * object it was given.
 */
#include "platform/json/decode.hpp"

#include "platform/json/shaped_decode.hpp"
#include "platform/strings/ascii_case.hpp"

namespace norvanta::json {

Result<nlohmann::ordered_json> Decode(std::string_view body) {
  return DecodeShaped(body, Shape::Whole(), Extent::kWholeText);
}

Result<nlohmann::ordered_json> DecodeFirst(std::string_view body) {
  return DecodeShaped(body, Shape::Whole(), Extent::kFirstValue);
}

namespace {

template <class J>
const J* FindIn(const J& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  // Overwritten by each folded match while the scan goes on for an exact one: "id" in
  // {"ID":1,"Id":2} gives 2.
  const J* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == name) return &*it;
    if (strings::EqualFoldAscii(it.key(), name)) folded = &*it;
  }
  return folded;
}

}  // namespace

const nlohmann::ordered_json* FindMember(const nlohmann::ordered_json& object, std::string_view name) {
  return FindIn(object, name);
}

const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name) { return FindIn(object, name); }

}  // namespace norvanta::json
