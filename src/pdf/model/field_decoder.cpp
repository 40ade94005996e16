/*
 * Reads a JSON object's members into caller-owned fields while collecting at most one error. The
 * constructor accepts an object or null; the typed readers find their member through Member, check
 * its JSON kind and only then store it. Failures go through TypeError or Keep, which hold on to
 * the first one, and reading carries on so that Finish can report it at the end. Callers therefore
 * read every field first and call Finish last.
 */
#include "pdf/model/field_decoder.hpp"

#include <limits>

#include <fmt/format.h>

namespace norvanta::pdf::model {

namespace {

std::string_view KindOf(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::string: return "string";
    case nlohmann::ordered_json::value_t::boolean: return "bool";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float: return "number";
    case nlohmann::ordered_json::value_t::array: return "array";
    case nlohmann::ordered_json::value_t::object: return "object";
    default: return "value";
  }
}

// The value as a whole number within [lo, hi]; false for fractions and numbers outside.
bool WholeNumber(const nlohmann::ordered_json& v, std::int64_t lo, std::int64_t hi,
                 std::int64_t& out) {
  // The library's is_number_integer is also true for unsigned values, so those are excluded here
  // and handled below. For Unsigned, -1 arrives in this branch and fails against lo = 0.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return false;
    out = n;
    return true;
  }
  // Compared as unsigned so that values above the int64 range are refused rather than wrapped. For
  // Int, 3000000000 exceeds hi = 2147483647 and gives false. This needs hi to be non-negative, as
  // it is for every caller here. out may be set even when the result is false, so callers pass a
  // local.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(n);
    return n >= static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0));
  }
  return false;
}

}  // namespace

// Keeps a pointer into value, which must outlive the decoder. Null leaves both object_ and err_
// unset, so all readers do nothing and Finish succeeds; any other non-object sets the error at
// once.
FieldDecoder::FieldDecoder(const nlohmann::ordered_json& value, std::string_view type,
                           std::string path)
    : type_(type), path_(std::move(path)) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    // Uses the member path_, since the parameter has already been moved from.
    err_ = TypeMismatch(value, path_, type_);
  }
}

Err FieldDecoder::TypeMismatch(const nlohmann::ordered_json& value, std::string_view field,
                               std::string_view type) {
  if (field.empty()) {
    return Err::New(fmt::format("cannot unmarshal {} into value of type {}", KindOf(value), type));
  }
  return Err::New(
      fmt::format("cannot unmarshal {} into field {} of type {}", KindOf(value), field, type));
}

const nlohmann::ordered_json* FieldDecoder::Member(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  return json::FindMember(*object_, key);
}

// The record type stands in for an empty path: type "Outer" with key "a" gives "Outer.a", and a
// nested record handed that path reports its own member as "Outer.a.b".
std::string FieldDecoder::FieldPath(std::string_view key) const {
  return fmt::format("{}.{}", path_.empty() ? type_ : path_, key);
}

void FieldDecoder::TypeError(const nlohmann::ordered_json& value, std::string_view key,
                             std::string_view type) {
  if (!err_) err_ = TypeMismatch(value, FieldPath(key), type);
}

void FieldDecoder::Keep(const Status& status) {
  if (!status && !err_) err_ = status.error();
}

// On failure, fields that were read successfully have already been stored, so the record may be
// partly filled.
Status FieldDecoder::Finish() const {
  if (err_) return Fail(err_);
  return {};
}

void FieldDecoder::Text(std::string_view key, std::string& out) {
  const auto* m = Member(key);
  if (m == nullptr || m->is_null()) return;
  if (!m->is_string()) return TypeError(*m, key, "string");
  out = m->get_ref<const std::string&>();
}

void FieldDecoder::Bool(std::string_view key, bool& out) {
  const auto* m = Member(key);
  if (m == nullptr || m->is_null()) return;
  if (!m->is_boolean()) return TypeError(*m, key, "bool");
  out = m->get<bool>();
}

void FieldDecoder::Int(std::string_view key, int& out) {
  const auto* m = Member(key);
  if (m == nullptr || m->is_null()) return;
  std::int64_t n = 0;
  if (!WholeNumber(*m, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n)) {
    return TypeError(*m, key, "int");
  }
  out = static_cast<int>(n);
}

void FieldDecoder::Int64(std::string_view key, std::int64_t& out) {
  const auto* m = Member(key);
  if (m == nullptr || m->is_null()) return;
  std::int64_t n = 0;
  if (!WholeNumber(*m, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::int64_t>::max(), n)) {
    return TypeError(*m, key, "int64");
  }
  out = n;
}

void FieldDecoder::Unsigned(std::string_view key, unsigned& out) {
  const auto* m = Member(key);
  if (m == nullptr || m->is_null()) return;
  std::int64_t n = 0;
  if (!WholeNumber(*m, 0, std::numeric_limits<unsigned>::max(), n)) {
    return TypeError(*m, key, "uint");
  }
  out = static_cast<unsigned>(n);
}

// Whole numbers are accepted too and converted to double.
void FieldDecoder::Float(std::string_view key, double& out) {
  const auto* m = Member(key);
  if (m == nullptr || m->is_null()) return;
  if (!m->is_number()) return TypeError(*m, key, "float");
  out = m->get<double>();
}

// A missing member keeps the old contents, while null or a wrong type leaves the list empty. A bad
// item stops the loop with the items before it still in out.
void FieldDecoder::Floats(std::string_view key, std::vector<double>& out) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  out.clear();
  if (m->is_null()) return;
  if (!m->is_array()) return TypeError(*m, key, "list");
  for (const auto& item : *m) {
    if (item.is_null()) {
      // A null item becomes 0 instead of being skipped, so later items keep their index.
      out.push_back(0);
    } else if (item.is_number()) {
      out.push_back(item.get<double>());
    } else {
      return TypeError(item, key, "float");
    }
  }
}

void FieldDecoder::TextMap(std::string_view key, std::map<std::string, std::string>& out) {
  const auto* m = Member(key);
  if (m == nullptr) return;
  out.clear();
  if (m->is_null()) return;
  if (!m->is_object()) return TypeError(*m, key, "map");
  for (const auto& [name, item] : m->items()) {
    if (item.is_null()) {
      out.insert_or_assign(name, std::string());
    } else if (item.is_string()) {
      out.insert_or_assign(name, item.get<std::string>());
    } else {
      return TypeError(item, key, "string");
    }
  }
}

void FieldDecoder::TimeValue(std::string_view key, Time& out) {
  const auto* m = Member(key);
  if (m == nullptr || m->is_null()) return;
  if (!m->is_string()) return TypeError(*m, key, "time");
  auto parsed = Time::Parse(m->get_ref<const std::string&>());
  // A parse failure is kept with the parser's own error, without the field path, and out stays
  // unchanged.
  if (!parsed) return Keep(Fail(parsed.error()));
  out = *parsed;
}

}  // namespace norvanta::pdf::model
