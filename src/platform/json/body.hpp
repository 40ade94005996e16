#pragma once
// Whole bodies read into records. A record type T is read by its FromJson(value, T&), found next
// to the type; lists are JSON arrays of such records.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/err.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/field_reader.hpp"

namespace norvanta::json {

// Checks that `v` can be read as a record: an object (or null, which reads as nothing); else
// "json: <type>: expected an object, got ...".
Status ExpectObject(const nlohmann::ordered_json& v, std::string_view type);

// A list of records (null gives an empty list), each item read by `decode(item, out)`. Every
// item is read; the first failure is returned. `type` names the records ("HealthStatus").
template <class T, class F>
Status DecodeList(const nlohmann::ordered_json& v, std::vector<T>& out, std::string_view type, F decode) {
  if (v.is_null()) return {};
  if (!v.is_array()) {
    return Fail("json: " + TypeMismatch(std::string(type) + " list", "a list", v));
  }
  out.assign(v.size(), T{});
  Err first;
  for (size_t i = 0; i < v.size(); ++i) {
    auto s = decode(v[i], out[i]);
    if (!s && !first) first = s.error();
  }
  if (first) return Fail(first);
  return {};
}
template <class T>
Status DecodeList(const nlohmann::ordered_json& v, std::vector<T>& out, std::string_view type) {
  return DecodeList(v, out, type, [](const nlohmann::ordered_json& j, T& item) { return FromJson(j, item); });
}

// The first JSON value of a body (what follows it is ignored) read as a record.
template <class T>
Result<T> DecodeRecord(std::string_view body) {
  auto v = NV_TRY(DecodeFirst(body));
  T out{};
  if (auto s = FromJson(v, out); !s) return Fail(s.error());
  return out;
}

// The whole body as exactly one JSON value (text after it is an error) read as a record.
template <class T>
Result<T> DecodeStrict(std::string_view body) {
  auto v = NV_TRY(Decode(body));
  T out{};
  if (auto s = FromJson(v, out); !s) return Fail(s.error());
  return out;
}

// The first JSON value of a body read as a list of records. A partly read list is lost with
// the failure.
template <class T>
Result<std::vector<T>> DecodeRecords(std::string_view body, std::string_view type) {
  auto v = NV_TRY(DecodeFirst(body));
  std::vector<T> out;
  if (auto s = DecodeList(v, out, type); !s) return Fail(s.error());
  return out;
}

// The whole text as one record whose top-level type error names it `type` (for example
// "Credential"); null gives an empty record. `read(value, out)` fills the record
// from the object.
template <class T, class F>
Result<T> DecodeObject(std::string_view text, std::string_view type, F read) {
  auto v = NV_TRY(Decode(text));
  if (auto s = ExpectObject(v, type); !s) return Fail(s.error());
  T out{};
  if (v.is_null()) return out;
  if (auto s = read(v, out); !s) return Fail(s.error());
  return out;
}

}  // namespace norvanta::json
