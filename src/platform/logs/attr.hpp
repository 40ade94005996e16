#pragma once
// Attribute values of structured log records: a key and a value of one of a few kinds, as the
// platform's structured logger knows them (text, integers, floats, booleans, durations, points
// in time, groups of attributes, and any other value carried with its text and JSON forms).
//
// Any type converts to a Value through ToValue: arithmetic types, texts, durations, points in
// time, Err (an empty Err is "no value"), std::optional, nullptr (no value), Value itself, a
// vector of Attr (a group), types with `Value LogValue() const`, types with `Text()` or
// `String()` (and optionally `void WriteJson(nlohmann::ordered_json&) const` for their JSON
// form), and anything fmt can format.
//
// The header needs only the JSON library's declarations: the JSON forms are built in attr.cpp.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json_fwd.hpp>

#include "platform/result/result.hpp"

namespace norvanta::logs {

struct Attr;

class Value {
 public:
  enum class Kind { Any, Bool, Duration, Float64, Int64, String, Time, Uint64, Group };
  using TimePoint = std::chrono::system_clock::time_point;

  // The "no value" value (an Any holding nothing): shown as "<nil>" by the text handler.
  Value() = default;

  static Value Nil() { return Value(); }
  static Value String(std::string s);
  static Value Int64(std::int64_t v);
  static Value Uint64(std::uint64_t v);
  static Value Float64(double v);
  static Value Bool(bool v);
  static Value Duration(std::chrono::nanoseconds d);
  static Value Time(TimePoint t);
  static Value Group(std::vector<Attr> attrs);
  // Any other value: its text form (as the text handler prints it) and its JSON form (as the
  // remote shipper sends it; an error without JSON fields gives {}).
  static Value Any(std::string text, nlohmann::ordered_json json);
  // An Any whose JSON form is an empty object.
  static Value Opaque(std::string text);
  // An Any whose JSON form is its text as a JSON string.
  static Value Formatted(std::string text);
  // An Any whose JSON form `write` fills in (starting from an empty object) from `object`.
  using JsonWriter = void (*)(const void* object, nlohmann::ordered_json& out);
  static Value Written(std::string text, JsonWriter write, const void* object);
  // An error: its text and JSON form; no value for an empty Err.
  static Value Error(const Err& err);

  Kind kind() const { return kind_; }
  bool IsNil() const { return kind_ == Kind::Any && !any_; }

  const std::string& AsString() const;  // Kind::String
  std::int64_t AsInt64() const;
  std::uint64_t AsUint64() const;
  double AsFloat64() const;
  bool AsBool() const;
  std::chrono::nanoseconds AsDuration() const;
  TimePoint AsTime() const;
  const std::vector<Attr>& AsGroup() const;  // empty for other kinds
  // Kind::Any: the text and JSON forms (empty text and null JSON for no value).
  const std::string& AnyText() const;
  const nlohmann::ordered_json& AnyJson() const;

  // Text form as the text handler writes it before quoting: texts as they are, numbers in
  // their shortest round-trip form, durations as "1.5s", times in RFC 3339 with milliseconds, no value as
  // "<nil>", groups as "[k=v ...]".
  std::string Text() const;
  // JSON form: texts as strings, numbers, booleans, times as RFC 3339 text with nanoseconds,
  // durations as an integer count of nanoseconds, Any as its JSON, groups as objects, no
  // value as null.
  nlohmann::ordered_json Json() const;

  bool operator==(const Value& other) const;

 private:
  struct AnyData;
  Kind kind_ = Kind::Any;
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, std::chrono::nanoseconds,
               TimePoint, std::shared_ptr<const std::vector<Attr>>>
      v_;
  std::shared_ptr<const AnyData> any_;
};

template <class T>
Value ToValue(T&& v);

struct Attr {
  std::string key;
  Value value;

  Attr() = default;
  Attr(std::string k, Value v) : key(std::move(k)), value(std::move(v)) {}
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Attr(std::string k, T&& v) : key(std::move(k)), value(ToValue(std::forward<T>(v))) {}

  // An attribute with no key and no value, which handlers skip.
  bool IsEmpty() const { return key.empty() && value.IsNil(); }
  bool operator==(const Attr& other) const = default;
};

// Shorthands in the style of the platform logger.
inline Attr String(std::string key, std::string v) { return {std::move(key), Value::String(std::move(v))}; }
inline Attr Int(std::string key, std::int64_t v) { return {std::move(key), Value::Int64(v)}; }
inline Attr Bool(std::string key, bool v) { return {std::move(key), Value::Bool(v)}; }
inline Attr Group(std::string key, std::vector<Attr> attrs) { return {std::move(key), Value::Group(std::move(attrs))}; }
template <class T>
Attr Any(std::string key, T&& v) {
  return {std::move(key), ToValue(std::forward<T>(v))};
}

namespace detail {
template <class T>
concept HasLogValue = requires(const T& v) {
  { v.LogValue() } -> std::convertible_to<Value>;
};
template <class T>
concept HasTextMember = requires(const T& v) {
  { v.Text() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasJsonWriter = requires(const T& v, nlohmann::ordered_json& out) { v.WriteJson(out); };
template <class T>
concept HasJsonMember = requires { &T::Json; };
template <class T>
Value Written(std::string text, const T& v) {
  return Value::Written(
      std::move(text),
      [](const void* object, nlohmann::ordered_json& out) { static_cast<const T*>(object)->WriteJson(out); }, &v);
}
template <class T>
concept HasStringMember = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
}  // namespace detail

template <class T>
Value ToValue(T&& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, Value>) {
    return v;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return Value::Nil();
  } else if constexpr (std::is_same_v<U, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_same_v<U, char>) {
    return Value::String(std::string(1, v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    return Value::Int64(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_integral_v<U>) {
    return Value::Uint64(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    return Value::Float64(static_cast<double>(v));
  } else if constexpr (std::is_enum_v<U>) {
    return Value::Int64(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return Value::String(std::string(std::string_view(v)));
  } else if constexpr (detail::IsDuration<U>::value) {
    return Value::Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(v));
  } else if constexpr (std::is_same_v<U, Value::TimePoint>) {
    return Value::Time(v);
  } else if constexpr (std::is_same_v<U, std::vector<Attr>>) {
    return Value::Group(std::forward<T>(v));
  } else if constexpr (detail::IsOptional<U>::value) {
    if (!v) return Value::Nil();
    return ToValue(*v);
  } else if constexpr (std::is_same_v<U, Err>) {
    return Value::Error(v);
  } else if constexpr (detail::HasLogValue<U>) {
    return v.LogValue();
  } else if constexpr (detail::HasTextMember<U> || detail::HasStringMember<U>) {
    static_assert(!detail::HasJsonMember<U> || detail::HasJsonWriter<U>,
                  "a logged type with a JSON form exposes it through WriteJson");
    std::string text;
    if constexpr (detail::HasTextMember<U>) {
      text = v.Text();
    } else {
      text = v.String();
    }
    if constexpr (detail::HasJsonWriter<U>) {
      return detail::Written(std::move(text), v);
    } else {
      return Value::Opaque(std::move(text));
    }
  } else {
    static_assert(fmt::is_formattable<U>::value, "no log value for this type");
    return Value::Formatted(fmt::format("{}", v));
  }
}

}  // namespace norvanta::logs
