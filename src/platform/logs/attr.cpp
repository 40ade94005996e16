/*
 * Builds, reads, renders and compares the tagged values that log attributes carry. Each factory
 * sets the kind together with its payload: Any keeps its text and JSON in any_, the other kinds
 * use the variant v_. Accessors test the variant rather than the kind and fall back to zero or
 * empty on a mismatch, so they never throw for a wrong kind. Text and Json switch on the kind and
 * recurse through groups.
 */
#include "platform/logs/attr.hpp"

#include <nlohmann/json.hpp>

#include "platform/logs/text_format.hpp"

namespace norvanta::logs {

namespace {
// The accessors that return references need fallbacks that outlive the call, hence these objects
// at namespace scope.
const std::string kEmptyString;
const std::vector<Attr> kEmptyGroup;
const nlohmann::ordered_json kNullJson;
}  // namespace

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.v_ = std::move(s);
  return v;
}
Value Value::Int64(std::int64_t i) {
  Value v;
  v.kind_ = Kind::Int64;
  v.v_ = i;
  return v;
}
Value Value::Uint64(std::uint64_t u) {
  Value v;
  v.kind_ = Kind::Uint64;
  v.v_ = u;
  return v;
}
Value Value::Float64(double d) {
  Value v;
  v.kind_ = Kind::Float64;
  v.v_ = d;
  return v;
}
Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.v_ = b;
  return v;
}
Value Value::Duration(std::chrono::nanoseconds d) {
  Value v;
  v.kind_ = Kind::Duration;
  v.v_ = d;
  return v;
}
Value Value::Time(TimePoint t) {
  Value v;
  v.kind_ = Kind::Time;
  v.v_ = t;
  return v;
}
// The list is held as shared const data, so copying a group value copies a pointer and not the
// attributes.
Value Value::Group(std::vector<Attr> attrs) {
  Value v;
  v.kind_ = Kind::Group;
  v.v_ = std::make_shared<const std::vector<Attr>>(std::move(attrs));
  return v;
}
// Defined here because the header only forward-declares the JSON type and cannot hold one by
// value.
struct Value::AnyData {
  std::string text;
  nlohmann::ordered_json json;
};

Value Value::Any(std::string text, nlohmann::ordered_json json) {
  Value v;
  v.kind_ = Kind::Any;
  v.any_ = std::make_shared<const AnyData>(AnyData{std::move(text), std::move(json)});
  return v;
}
Value Value::Opaque(std::string text) { return Any(std::move(text), nlohmann::ordered_json::object()); }
Value Value::Formatted(std::string text) {
  // The JSON copy has to be made before the text is moved away in the next line.
  nlohmann::ordered_json json = text;
  return Any(std::move(text), std::move(json));
}
Value Value::Written(std::string text, JsonWriter write, const void* object) {
  auto json = nlohmann::ordered_json::object();
  // The writer runs right here and the pointer is not stored, so the object need only live until
  // this call returns.
  write(object, json);
  return Any(std::move(text), std::move(json));
}
Value Value::Error(const Err& err) {
  if (!err) return Nil();
  return Any(err.Text(), err.Json());
}

const std::string& Value::AsString() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  return kEmptyString;
}
std::int64_t Value::AsInt64() const {
  if (auto* p = std::get_if<std::int64_t>(&v_)) return *p;
  return 0;
}
std::uint64_t Value::AsUint64() const {
  if (auto* p = std::get_if<std::uint64_t>(&v_)) return *p;
  return 0;
}
double Value::AsFloat64() const {
  if (auto* p = std::get_if<double>(&v_)) return *p;
  return 0;
}
bool Value::AsBool() const {
  if (auto* p = std::get_if<bool>(&v_)) return *p;
  return false;
}
std::chrono::nanoseconds Value::AsDuration() const {
  if (auto* p = std::get_if<std::chrono::nanoseconds>(&v_)) return *p;
  return {};
}
Value::TimePoint Value::AsTime() const {
  if (auto* p = std::get_if<TimePoint>(&v_)) return *p;
  return {};
}
const std::vector<Attr>& Value::AsGroup() const {
  if (auto* p = std::get_if<std::shared_ptr<const std::vector<Attr>>>(&v_)) return **p;
  return kEmptyGroup;
}
const std::string& Value::AnyText() const { return any_ ? any_->text : kEmptyString; }
const nlohmann::ordered_json& Value::AnyJson() const { return any_ ? any_->json : kNullJson; }

std::string Value::Text() const {
  switch (kind_) {
    case Kind::Any:
      return any_ ? any_->text : "<nil>";
    case Kind::Bool:
      return AsBool() ? "true" : "false";
    case Kind::Duration:
      return FormatDuration(AsDuration());
    case Kind::Float64:
      return FormatFloat(AsFloat64());
    case Kind::Int64:
      return std::to_string(AsInt64());
    case Kind::Uint64:
      return std::to_string(AsUint64());
    case Kind::String:
      return AsString();
    case Kind::Time:
      return FormatTime(AsTime(), 3);
    case Kind::Group: {
      std::string out = "[";
      bool first = true;
      // Nested groups recurse: a=1 and a group g holding b=2 give "[a=1 g=[b=2]]"; an empty group
      // gives "[]".
      for (const Attr& a : AsGroup()) {
        if (!first) out += ' ';
        first = false;
        out += a.key + "=" + a.value.Text();
      }
      return out + "]";
    }
  }
  return {};
}

nlohmann::ordered_json Value::Json() const {
  switch (kind_) {
    case Kind::Any:
      return any_ ? any_->json : nlohmann::ordered_json();
    case Kind::Bool:
      return AsBool();
    case Kind::Duration:
      // A plain count of nanoseconds, so 1.5 s becomes 1500000000.
      return static_cast<std::int64_t>(AsDuration().count());
    case Kind::Float64:
      return AsFloat64();
    case Kind::Int64:
      return AsInt64();
    case Kind::Uint64:
      return AsUint64();
    case Kind::String:
      return AsString();
    case Kind::Time:
      return FormatTime(AsTime(), -1);
    case Kind::Group: {
      nlohmann::ordered_json obj = nlohmann::ordered_json::object();
      // A repeated key overwrites the value but keeps its first position: a=1, b=2, a=3 gives
      // {"a":3,"b":2}.
      for (const Attr& a : AsGroup()) obj[a.key] = a.value.Json();
      return obj;
    }
  }
  return {};
}

// Kinds must match first, so Int64 1 and Uint64 1 differ. Any values and groups are compared by
// content, because comparing their shared pointers would make equal values built separately look
// different.
bool Value::operator==(const Value& other) const {
  if (kind_ != other.kind_) return false;
  if (kind_ == Kind::Any) {
    if (!any_ || !other.any_) return !any_ && !other.any_;
    return any_->text == other.any_->text && any_->json == other.any_->json;
  }
  if (kind_ == Kind::Group) return AsGroup() == other.AsGroup();
  return v_ == other.v_;
}

}  // namespace norvanta::logs
