#pragma once
// An identifier whose JSON type the service leaves open: it may send a number or a text, and a
// record written back carries the identifier as it came ("id":7 stays a number, "id":"org-7f3a"
// stays a text).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvanta::json {

class Id {
 public:
  // No identifier (absent or null).
  Id() = default;
  Id(std::int64_t number) : value_(number) {}
  Id(std::string text) : value_(std::move(text)) {}
  Id(const char* text) : value_(std::string(text)) {}

  // A number or a text as JSON holds it; nullopt for any other kind of value.
  static std::optional<Id> FromJson(const nlohmann::ordered_json& value);

  bool IsAbsent() const { return value_.is_null(); }
  bool IsNumber() const { return value_.is_number(); }
  bool IsText() const { return value_.is_string(); }
  // The whole number, when the identifier is one.
  std::optional<std::int64_t> Number() const;
  // The text, or the number as JSON writes it; "" when absent.
  std::string Text() const;
  // The JSON value: null, a number or a text.
  const nlohmann::ordered_json& Value() const { return value_; }

  bool operator==(const Id& other) const { return value_ == other.value_; }

 private:
  nlohmann::ordered_json value_;
};

}  // namespace norvanta::json
