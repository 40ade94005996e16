#pragma once
// Decoding and encoding the service API's JSON records: members are matched without regard to
// case, unknown members are ignored, null leaves a field as it is, and a member of the wrong
// JSON type fails the decoding (the other members are still read).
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

namespace norvanta::api {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// RFC 3339 text ("2006-01-02T15:04:05.999999999Z07:00") to a point in time and back (UTC,
// fraction without trailing zeros).
Result<TimePoint> ParseTime(std::string_view text);
std::string FormatTime(TimePoint t);

namespace detail {

using Json = nlohmann::ordered_json;

class FieldReader {
 public:
  // `type` names the record in error texts ("User").
  FieldReader(const Json& object, std::string_view type);

  void Text(std::string_view key, std::string& out);
  void Int(std::string_view key, std::int64_t& out);
  void OptInt(std::string_view key, std::optional<std::int64_t>& out);
  void Flag(std::string_view key, bool& out);
  void Texts(std::string_view key, std::vector<std::string>& out);
  void Any(std::string_view key, nlohmann::json& out);
  void Time(std::string_view key, TimePoint& out);
  void Nanos(std::string_view key, std::chrono::nanoseconds& out);
  void TextMap(std::string_view key, std::map<std::string, std::string>& out);
  void TimeMap(std::string_view key, std::map<std::string, TimePoint>& out);

  // A nested record or list of records, decoded by `decode`.
  template <class T, class F>
  void Record(std::string_view key, T& out, F decode) {
    if (const Json* v = Member(key)) Keep(decode(*v, out));
  }
  template <class T, class F>
  void OptRecord(std::string_view key, std::optional<T>& out, F decode) {
    const Json* v = Member(key);
    if (!v) return;
    T value = out.value_or(T{});
    Keep(decode(*v, value));
    out = std::move(value);
  }
  template <class T, class F>
  void Records(std::string_view key, std::vector<T>& out, F decode) {
    const Json* v = Member(key);
    if (!v) return;
    if (!v->is_array()) return Mismatch(key, *v, "list");
    out.assign(v->size(), T{});
    for (size_t i = 0; i < v->size(); ++i) Keep(decode((*v)[i], out[i]));
  }

  // The first failure, or none.
  Status Done() const;

 private:
  // The member (by exact name, else without regard to case); nullptr when absent or null.
  const Json* Member(std::string_view key) const;
  void Mismatch(std::string_view key, const Json& v, std::string_view want);
  void Keep(const Status& s);

  const Json& object_;
  std::string type_;
  Err error_;
};

// Checks that `v` can be decoded as a record: an object (or null, which decodes to nothing).
Status ExpectObject(const Json& v, std::string_view type);
// The JSON kind as the error texts name it ("string", "number", "array", ...).
std::string_view KindName(const Json& v);

// Decodes a list of records (null gives an empty list).
template <class T, class F>
Status DecodeList(const Json& v, std::vector<T>& out, std::string_view type, F decode) {
  if (v.is_null()) return {};
  if (!v.is_array()) {
    return Fail("json: cannot unmarshal " + std::string(KindName(v)) + " into value of type []" + std::string(type));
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

}  // namespace detail

}  // namespace norvanta::api
