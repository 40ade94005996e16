/*
 * Keeps an identifier as the JSON number or text it came as, and converts only when asked for one
 * or the other.
 */
#include "platform/json/id.hpp"

namespace norvanta::json {

std::optional<Id> Id::FromJson(const nlohmann::ordered_json& value) {
  if (!value.is_number() && !value.is_string()) return std::nullopt;
  Id id;
  id.value_ = value;
  return id;
}

std::optional<std::int64_t> Id::Number() const {
  if (value_.is_number_unsigned()) {
    auto n = value_.get<std::uint64_t>();
    // 2^63 and above have no signed form and give nullopt, though Text still writes their digits.
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value_.is_number_integer()) return value_.get<std::int64_t>();
  return std::nullopt;
}

std::string Id::Text() const {
  if (value_.is_string()) return value_.get<std::string>();
  if (value_.is_null()) return {};
  return value_.dump();
}

}  // namespace norvanta::json
