#pragma once
// A signature slot defined by text found in the pages. Its JSON form is also how the command
// line and the Local API take anchors.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result/result.hpp"

namespace norvanta::pdf::model {

struct SignatureAnchor {
  std::string ID{};             // name of the slot; required
  std::string Anchor{};         // text to search for; required
  std::int64_t Occurrence = 0;  // which occurrence in the whole document, from 1; 0 means 1
  // Offset and size of the box relative to the found text: a number with an optional unit
  // "cm", "mm", "in" or "pt".
  std::string X{};
  std::string Y{};
  std::string W{};
  std::string H{};
  bool RemoveAnchor = false;

  bool operator==(const SignatureAnchor&) const = default;
};

// {"id","anchor","occurrence","x","y","w","h","removeAnchor"}; "id" and "anchor" always, the
// others only when not empty.
nlohmann::ordered_json ToJson(const SignatureAnchor& value);
Status FromJson(const nlohmann::ordered_json& json, SignatureAnchor& out, const std::string& path = {});

}  // namespace norvanta::pdf::model
