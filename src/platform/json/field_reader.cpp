#include "platform/json/field_reader.hpp"

#include <limits>

#include <fmt/format.h>

namespace norvanta::json {

namespace {

// The value as a whole number within [lo, hi]; false for fractions, other kinds and numbers
// outside.
bool WholeNumber(const nlohmann::ordered_json& v, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    auto n = v.get<std::int64_t>();
    if (n < lo || n > hi) return false;
    out = n;
    return true;
  }
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(hi)) return false;
    out = static_cast<std::int64_t>(n);
    return n >= static_cast<std::uint64_t>(std::max<std::int64_t>(lo, 0));
  }
  return false;
}

}  // namespace

std::string_view KindName(nlohmann::ordered_json::value_t kind) {
  switch (kind) {
    case nlohmann::ordered_json::value_t::string:
      return "string";
    case nlohmann::ordered_json::value_t::boolean:
      return "bool";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
    case nlohmann::ordered_json::value_t::number_float:
      return "number";
    case nlohmann::ordered_json::value_t::array:
      return "array";
    case nlohmann::ordered_json::value_t::object:
      return "object";
    default:
      return "null";
  }
}

Result<nlohmann::json> Unordered(const nlohmann::ordered_json& v) {
  try {
    return nlohmann::json::parse(v.dump());
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
}

FieldReader::FieldReader(const Json& value, std::string_view type, std::string path, const FieldReaderOptions& options)
    : type_(type), path_(std::move(path)), options_(options) {
  if (value.is_object()) {
    object_ = &value;
  } else if (!value.is_null()) {
    if (path_.empty()) {
      error_ = Err::New(
          fmt::format("{}cannot unmarshal {} into value of type {}", options_.error_prefix, KindName(value), type_));
    } else {
      error_ = Err::New(fmt::format("{}cannot unmarshal {} into field {} of type {}", options_.error_prefix,
                                    KindName(value), path_, type_));
    }
  }
}

const FieldReader::Json* FieldReader::Member(std::string_view key) const {
  if (object_ == nullptr) return nullptr;
  return FindMember(*object_, key);
}

const FieldReader::Json* FieldReader::Present(std::string_view key) const {
  const Json* v = Member(key);
  return v && !v->is_null() ? v : nullptr;
}

std::string FieldReader::FieldPath(std::string_view key) const {
  return fmt::format("{}.{}", path_.empty() ? type_ : path_, key);
}

std::string FieldReader::MapName(std::string_view entry) const {
  if (!options_.typed_map_names) return "map";
  return fmt::format("map[string]{}", entry);
}

void FieldReader::Mismatch(std::string_view key, const Json& v, std::string_view want) {
  if (error_) return;
  error_ = Err::New(fmt::format("{}cannot unmarshal {} into field {} of type {}", options_.error_prefix, KindName(v),
                                FieldPath(key), want));
}

void FieldReader::Keep(const Status& s) {
  if (!s && !error_) error_ = s.error();
}

Status FieldReader::Done() const {
  if (error_) return Fail(error_);
  return {};
}

void FieldReader::Text(std::string_view key, std::string& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_string()) return Mismatch(key, *v, "string");
  out = v->get_ref<const std::string&>();
}

void FieldReader::Flag(std::string_view key, bool& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_boolean()) return Mismatch(key, *v, "bool");
  out = v->get<bool>();
}

void FieldReader::Int(std::string_view key, int& out) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  if (!WholeNumber(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), n)) {
    return Mismatch(key, *v, "int");
  }
  out = static_cast<int>(n);
}

void FieldReader::Int(std::string_view key, std::int64_t& out, std::string_view type) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  if (!WholeNumber(*v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), n)) {
    return Mismatch(key, *v, type);
  }
  out = n;
}

void FieldReader::Unsigned(std::string_view key, unsigned& out) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  if (!WholeNumber(*v, 0, std::numeric_limits<unsigned>::max(), n)) return Mismatch(key, *v, "uint");
  out = static_cast<unsigned>(n);
}

void FieldReader::Unsigned(std::string_view key, std::uint64_t& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (v->is_number_unsigned()) {
    out = v->get<std::uint64_t>();
    return;
  }
  std::int64_t n = 0;
  if (!WholeNumber(*v, 0, std::numeric_limits<std::int64_t>::max(), n)) return Mismatch(key, *v, "uint");
  out = static_cast<std::uint64_t>(n);
}

void FieldReader::Float(std::string_view key, double& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_number()) return Mismatch(key, *v, "float");
  out = v->get<double>();
}

void FieldReader::Nanos(std::string_view key, std::chrono::nanoseconds& out) {
  std::int64_t n = out.count();
  Int(key, n);
  out = std::chrono::nanoseconds(n);
}

void FieldReader::Texts(std::string_view key, std::vector<std::string>& out) {
  const Json* v = Container(key, out);
  if (!v) return;
  if (!v->is_array()) return Mismatch(key, *v, "[]string");
  out.clear();
  for (const auto& e : *v) {
    if (e.is_null()) {
      out.emplace_back();
    } else if (e.is_string()) {
      out.push_back(e.get<std::string>());
    } else {
      out.emplace_back();
      Mismatch(key, e, "string");
    }
  }
}

void FieldReader::Floats(std::string_view key, std::vector<double>& out) {
  const Json* v = Container(key, out);
  if (!v) return;
  if (!v->is_array()) return Mismatch(key, *v, "list");
  out.clear();
  for (const auto& item : *v) {
    if (item.is_null()) {
      out.push_back(0);
    } else if (item.is_number()) {
      out.push_back(item.get<double>());
    } else {
      return Mismatch(key, item, "float");
    }
  }
}

void FieldReader::TextMap(std::string_view key, std::map<std::string, std::string>& out) {
  const Json* v = Container(key, out);
  if (!v) return;
  if (!v->is_object()) return Mismatch(key, *v, MapName("string"));
  for (const auto& [name, item] : v->items()) {
    if (item.is_null()) {
      out.insert_or_assign(name, std::string());
    } else if (item.is_string()) {
      out.insert_or_assign(name, item.get<std::string>());
    } else {
      Mismatch(key, item, "string");
      if (options_.replace_containers) return;
    }
  }
}

void FieldReader::OpenId(std::string_view key, Id& out) {
  const Json* v = Present(key);
  if (!v) return;
  auto id = Id::FromJson(*v);
  if (!id) return Mismatch(key, *v, "number or string");
  out = std::move(*id);
}

void FieldReader::Any(std::string_view key, nlohmann::json& out) {
  const Json* v = Present(key);
  if (!v) return;
  auto value = Unordered(*v);
  if (!value) return Keep(Fail(fmt::format("{}{}", options_.error_prefix, value.error().Text())));
  out = std::move(*value);
}

void FieldReader::OptText(std::string_view key, std::optional<std::string>& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_string()) {
    return Keep(
        Fail(fmt::format("{}cannot unmarshal {} into value of type string", options_.error_prefix, KindName(*v))));
  }
  out = v->get<std::string>();
}

void FieldReader::OptFlag(std::string_view key, std::optional<bool>& out) {
  const Json* v = Present(key);
  if (!v) return;
  if (!v->is_boolean()) {
    return Keep(
        Fail(fmt::format("{}cannot unmarshal {} into value of type bool", options_.error_prefix, KindName(*v))));
  }
  out = v->get<bool>();
}

void FieldReader::OptInt(std::string_view key, std::optional<std::int64_t>& out) {
  const Json* v = Present(key);
  if (!v) return;
  std::int64_t n = 0;
  Int(key, n);
  if (v->is_number_integer() || v->is_number_unsigned()) out = n;
}

}  // namespace norvanta::json
