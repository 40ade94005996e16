/*
 * Lets null pass as an empty record and names the record type in failures.
 */
#include "platform/json/body.hpp"

#include <fmt/format.h>

namespace norvanta::json {

Status ExpectObject(const nlohmann::ordered_json& v, std::string_view type) {
  if (v.is_null() || v.is_object()) return {};
  return Fail("json: " + TypeMismatch(type, "an object", v));
}

}  // namespace norvanta::json
