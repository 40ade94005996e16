#pragma once
// Decoding and encoding the service API's JSON records: members are matched without regard to
// case, unknown members are ignored, null leaves a field as it is, and a member of the wrong
// JSON type fails the decoding (the other members are still read). Every record file of the
// service clients builds on these steps and on json::FieldReader: decoding of bodies and lists,
// and the writing of lists, points in time and members that are left out when unset.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/errors/err.hpp"
#include "platform/json/decode.hpp"
#include "platform/json/field_reader.hpp"

namespace norvanta::api {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 text ("2006-01-02T15:04:05.999999999Z07:00") to a point in time and back (UTC,
// fraction without trailing zeros).
Result<TimePoint> ParseTime(std::string_view text);
std::string FormatTime(TimePoint t);

namespace detail {

using Json = nlohmann::ordered_json;

// The zero time as the service writes it; a record holds it as std::nullopt.
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// Checks that `v` can be decoded as a record: an object (or null, which decodes to nothing).
Status ExpectObject(const Json& v, std::string_view type);

// The value with the members of every object in byte order, as a map holds them (the service
// writes its maps with sorted keys).
Result<nlohmann::json> SortedJson(const Json& v);

// The decode step of a record type: its FromJson, found next to the type.
template <class T>
auto Decoder() {
  return [](const Json& j, T& item) { return FromJson(j, item); };
}

// A point in time that may be the zero time (kZeroTimeText, read as std::nullopt); years
// outside 1678 to 2261 are refused. A record's optional time member is read with
// json::FieldReader::Record(key, out, DecodeTime).
Status DecodeTime(const Json& v, std::optional<TimePoint>& out);

// Decodes a list of records (null gives an empty list). Every item is read; the first failure
// is returned.
template <class T, class F>
Status DecodeList(const Json& v, std::vector<T>& out, std::string_view type, F decode) {
  if (v.is_null()) return {};
  if (!v.is_array()) {
    return Fail("json: cannot unmarshal " + std::string(json::KindName(v)) + " into value of type []" + std::string(type));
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
Status DecodeList(const Json& v, std::vector<T>& out, std::string_view type) {
  return DecodeList(v, out, type, Decoder<T>());
}

// Decodes the first JSON value of a body into a record with FromJson.
template <class T>
Result<T> DecodeRecord(std::string_view body) {
  auto v = json::DecodeFirst(body);
  if (!v) return Fail(v.error());
  T out{};
  if (auto s = FromJson(*v, out); !s) return Fail(s.error());
  return out;
}

// Decodes the whole body as exactly one JSON value (text after it is an error) into a record.
template <class T>
Result<T> DecodeStrict(std::string_view body) {
  auto v = json::Decode(body);
  if (!v) return Fail(v.error());
  T out{};
  if (auto s = FromJson(*v, out); !s) return Fail(s.error());
  return out;
}

// Decodes a JSON list of records from the first value of a body. A partly decoded list is
// lost with the failure.
template <class T>
Result<std::vector<T>> DecodeRecords(std::string_view body, std::string_view type) {
  auto v = json::DecodeFirst(body);
  if (!v) return Fail(v.error());
  std::vector<T> out;
  if (auto s = DecodeList(*v, out, type); !s) return Fail(s.error());
  return out;
}

// Decodes the whole text as one record whose top-level type error names it `type` (for
// example "credentials.Credential"); null gives an empty record. `read` fills the record from
// the object.
template <class T, class F>
Result<T> DecodeObject(std::string_view text, std::string_view type, F read) {
  auto v = json::Decode(text);
  if (!v) return Fail(v.error());
  if (auto s = ExpectObject(*v, type); !s) return Fail(s.error());
  T out{};
  if (v->is_null()) return out;
  if (auto s = read(*v, out); !s) return Fail(s.error());
  return out;
}

// The wire form of a list of records; an empty list is written as null (an absent list).
template <class T>
Json ListJson(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  Json list = Json::array();
  for (const auto& item : items) list.push_back(ToJson(item));
  return list;
}
// The same for a list that is given, so written as [] when empty.
template <class T>
Json GivenListJson(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(ToJson(item));
  return list;
}
// Texts as a JSON list; an empty list is written as null.
Json TextsJson(const std::vector<std::string>& items);

// RFC 3339 text, std::nullopt as the zero time (kZeroTimeText).
Json TimeJson(const std::optional<TimePoint>& t);

// Members written only when set: a text when not empty, an optional when present (a point in
// time as RFC 3339 text).
void PutIfSet(Json& j, const char* key, const std::string& v);
void PutIfSet(Json& j, const char* key, const std::optional<TimePoint>& v);
template <class T>
void PutIfSet(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace detail

}  // namespace norvanta::api
