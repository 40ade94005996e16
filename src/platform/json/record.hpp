#pragma once
// One description per JSON record: a table of its fields, from which both directions follow.
//
//   constexpr auto kTheme = json::Describe("Theme", json::Field(&Theme::Name, "name"));
//   Status FromJson(const json::Json& v, Theme& out) { return json::Read(v, out, kTheme); }
//   json::Json ToJson(const Theme& v) { return json::Write(v, kTheme); }
//
// A field names the C++ member, the JSON key and whether the member is left out of written JSON
// when it is empty (kOmitEmpty: an empty text, false, 0, an absent optional, an empty list or
// map) or always written (an absent optional and an empty list then as null). How the value is
// read and written is its codec, chosen by the member's type (Codec<M> below) unless the field
// names one: Field<MyCodec>(&R::m, "key"). A codec tells what it reads of a value (Wants, see
// shape.hpp); one that does not is given the whole value.
//
// Reading goes through FieldReader: members match by exact name, else without regard to case;
// unknown members are ignored; a member of the wrong type is an error naming record and field;
// the first error is kept and the other members are still read. Writing builds the members in
// table order, for the wire encoder (encode.hpp) to write.
//
// A table may hold another table: its fields are read and written in that place, as members of
// the same object (a record that embeds another one's members).
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/field_reader.hpp"
#include "platform/json/id.hpp"
#include "platform/json/list.hpp"
#include "platform/json/shape.hpp"
#include "platform/json/time.hpp"
#include "platform/result/result.hpp"

namespace norvanta::json {

using Json = nlohmann::ordered_json;

// Whether a member is written when it is empty.
enum class Omit : unsigned char { kNever, kWhenEmpty };
inline constexpr Omit kOmitEmpty = Omit::kWhenEmpty;

// How a member of type M is read (Read), written (Write) and found empty (Empty). The primary
// template is a nested record, read by its FromJson and written by its ToJson.
template <class M>
struct Codec {
  static void Read(FieldReader& r, std::string_view key, M& out) { r.Record(key, out); }
  static const Shape& Wants() { return RecordShape<M>(); }
  static Json Write(const M& v) { return ToJson(v); }
  static bool Empty(const M&) { return false; }
};

template <>
struct Codec<std::string> {
  static void Read(FieldReader& r, std::string_view key, std::string& out) { r.Text(key, out); }
  static const Shape& Wants() { return Shape::Scalar(); }
  static Json Write(const std::string& v) { return v; }
  static bool Empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static void Read(FieldReader& r, std::string_view key, bool& out) { r.Flag(key, out); }
  static const Shape& Wants() { return Shape::Scalar(); }
  static Json Write(bool v) { return v; }
  static bool Empty(bool v) { return !v; }
};

// Whole numbers and floats, refused outside the member's range.
template <class N>
  requires std::is_arithmetic_v<N> && (!std::is_same_v<N, bool>)
struct Codec<N> {
  static void Read(FieldReader& r, std::string_view key, N& out) {
    if constexpr (std::is_floating_point_v<N>) {
      r.Float(key, out);
    } else if constexpr (std::is_unsigned_v<N>) {
      r.Unsigned(key, out);
    } else {
      r.Int(key, out);
    }
  }
  static const Shape& Wants() { return Shape::Scalar(); }
  static Json Write(N v) { return v; }
  static bool Empty(N v) { return v == 0; }
};

// A duration as an integer count of nanoseconds.
template <>
struct Codec<std::chrono::nanoseconds> {
  static void Read(FieldReader& r, std::string_view key, std::chrono::nanoseconds& out) { r.Nanos(key, out); }
  static const Shape& Wants() { return Shape::Scalar(); }
  static Json Write(std::chrono::nanoseconds v) { return v.count(); }
  static bool Empty(std::chrono::nanoseconds v) { return v.count() == 0; }
};

// A point in time as RFC 3339 text, written back as it was read; when always written, the zero
// Time as "0001-01-01T00:00:00Z".
template <>
struct Codec<Time> {
  static void Read(FieldReader& r, std::string_view key, Time& out) { r.Parsed(key, out, kTimeWanted, Time::Parse); }
  static const Shape& Wants() { return Shape::Scalar(); }
  static Json Write(const Time& v) { return v.Format(); }
  static bool Empty(const Time& v) { return v.IsZero(); }
};

// An identifier sent as a number or a text, written back as it came; null when absent.
template <>
struct Codec<Id> {
  static void Read(FieldReader& r, std::string_view key, Id& out) { r.OpenId(key, out); }
  static const Shape& Wants() { return Shape::Scalar(); }
  static Json Write(const Id& v) { return v.Value(); }
  static bool Empty(const Id& v) { return v.IsAbsent(); }
};

// Any JSON value.
template <>
struct Codec<nlohmann::json> {
  static void Read(FieldReader& r, std::string_view key, nlohmann::json& out) { r.Any(key, out); }
  static const Shape& Wants() { return Shape::Whole(); }
  static Json Write(const nlohmann::json& v) { return Json(v); }
  static bool Empty(const nlohmann::json& v) { return v.is_null(); }
};

// A member kept when present, also when empty, false or 0; null when absent.
template <class T>
struct Codec<std::optional<T>> {
  static void Read(FieldReader& r, std::string_view key, std::optional<T>& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      r.OptText(key, out);
    } else if constexpr (std::is_same_v<T, bool>) {
      r.OptFlag(key, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      r.OptInt(key, out);
    } else {
      r.OptRecord(key, out);
    }
  }
  static const Shape& Wants() { return Codec<T>::Wants(); }
  static Json Write(const std::optional<T>& v) { return v ? Codec<T>::Write(*v) : Json(nullptr); }
  static bool Empty(const std::optional<T>& v) { return !v.has_value(); }
};

// A record held by a shared pointer; null when there is none.
template <class T>
struct Codec<std::shared_ptr<T>> {
  static void Read(FieldReader& r, std::string_view key, std::shared_ptr<T>& out) { r.Shared(key, out); }
  static const Shape& Wants() { return Codec<T>::Wants(); }
  static Json Write(const std::shared_ptr<T>& v) { return v ? Codec<T>::Write(*v) : Json(nullptr); }
  static bool Empty(const std::shared_ptr<T>& v) { return v == nullptr; }
};

// The wire form of a list: null when empty (an absent list), else the items in order.
template <class T>
Json WriteList(const std::vector<T>& items) {
  if (items.empty()) return nullptr;
  Json list = Json::array();
  for (const auto& item : items) list.push_back(Codec<T>::Write(item));
  return list;
}
// The same for a list that is given, so written as [] when empty.
template <class T>
Json WriteArray(const std::vector<T>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(Codec<T>::Write(item));
  return list;
}

template <class T>
struct Codec<std::vector<T>> {
  static void Read(FieldReader& r, std::string_view key, std::vector<T>& out) {
    if constexpr (std::is_same_v<T, std::string>) {
      r.Texts(key, out);
    } else if constexpr (std::is_same_v<T, double>) {
      r.Floats(key, out);
    } else {
      r.Records(key, out);
    }
  }
  static const Shape& Wants() {
    static const Shape shape = Shape::List(&Codec<T>::Wants, sizeof(T));
    return shape;
  }
  static Json Write(const std::vector<T>& v) { return WriteList(v); }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
};

// A list that was sent as [] is written as [], one that was absent or null as null.
template <class T>
struct Codec<List<T>> {
  static void Read(FieldReader& r, std::string_view key, List<T>& out) {
    Codec<std::vector<T>>::Read(r, key, out);
    const Json* v = r.Find(key);
    if (v && v->is_array()) out.SetGiven();
    if (v && v->is_null() && r.Options().replace_containers) out.SetNull();
  }
  static const Shape& Wants() { return Codec<std::vector<T>>::Wants(); }
  static Json Write(const List<T>& v) {
    if (v.IsNull()) return nullptr;
    return WriteArray<T>(v);
  }
  static bool Empty(const List<T>& v) { return v.empty(); }
};

// A map from text to texts, points in time or records, written with its keys in ascending order.
template <class V>
struct Codec<std::map<std::string, V>> {
  static void Read(FieldReader& r, std::string_view key, std::map<std::string, V>& out) {
    if constexpr (std::is_same_v<V, std::string>) {
      r.TextMap(key, out);
    } else if constexpr (std::is_same_v<V, Time>) {
      r.ParsedMap(key, out, kTimeWanted, Time::Parse);
    } else {
      r.RecordMap(key, out);
    }
  }
  static const Shape& Wants() {
    // A map's entry: its node, its name and its value.
    static const Shape shape = Shape::Map(&Codec<V>::Wants, sizeof(std::pair<const std::string, V>) + 32);
    return shape;
  }
  static Json Write(const std::map<std::string, V>& v) {
    Json object = Json::object();
    for (const auto& [name, item] : v) object[name] = Codec<V>::Write(item);
    return object;
  }
  static bool Empty(const std::map<std::string, V>& v) { return v.empty(); }
};

// One row of a table: the member `member` of R under `key`, read and written by codec C.
template <class R, class M, class C>
struct FieldSpec {
  M R::* member;
  std::string_view key;
  Omit omit;

  template <class T>
  void Read(FieldReader& r, T& out) const {
    C::Read(r, key, static_cast<R&>(out).*member);
  }
  // The member's name and what its codec reads of it.
  Shape::Member Wanted() const {
    if constexpr (requires { C::Wants(); }) {
      return {key, &C::Wants};
    } else {
      return {key, &Shape::Whole};
    }
  }
  template <class T>
  void Write(Json& j, const T& in) const {
    const M& v = static_cast<const R&>(in).*member;
    if (omit == Omit::kWhenEmpty && C::Empty(v)) return;
    j[std::string(key)] = C::Write(v);
  }
};

// The member under `key`, with the codec of its type, or with codec C.
template <class R, class M>
constexpr FieldSpec<R, M, Codec<M>> Field(M R::* member, std::string_view key, Omit omit = Omit::kNever) {
  return {member, key, omit};
}
template <class C, class R, class M>
constexpr FieldSpec<R, M, C> Field(M R::* member, std::string_view key, Omit omit = Omit::kNever) {
  return {member, key, omit};
}

// A record's table: its type name as errors name it, how its reader words errors, its fields
// (and embedded tables) in wire order.
template <class... F>
struct Fields {
  std::string_view type;
  const FieldReaderOptions* options;
  std::tuple<F...> members;
};

template <class... F>
constexpr Fields<F...> Describe(std::string_view type, F... fields) {
  return {type, &kServiceRecordOptions, {fields...}};
}
template <class... F>
constexpr Fields<F...> Describe(std::string_view type, const FieldReaderOptions& options, F... fields) {
  return {type, &options, {fields...}};
}

namespace record_detail {

template <class T>
struct IsFields : std::false_type {};
template <class... F>
struct IsFields<Fields<F...>> : std::true_type {};

template <class... F, class Visit>
void ForEach(const Fields<F...>& fields, Visit& visit) {
  std::apply(
      [&](const auto&... field) {
        (
            [&](const auto& f) {
              if constexpr (IsFields<std::remove_cvref_t<decltype(f)>>::value) {
                ForEach(f, visit);
              } else {
                visit(f);
              }
            }(field),
            ...);
      },
      fields.members);
}

}  // namespace record_detail

// The members a table reads, each with what its codec reads of it.
template <class... F>
Shape TableShape(const Fields<F...>& fields) {
  std::vector<Shape::Member> members;
  auto visit = [&](const auto& field) { members.push_back(field.Wanted()); };
  record_detail::ForEach(fields, visit);
  return Shape::Record(std::move(members));
}

// Reads the members of `v` into `out`; `path` names the field that holds the record ("" for a
// top value). Null leaves the record as it is; anything else but an object is an error. Given
// the probe of a shape being learned (shape.hpp), tells the table's shape instead.
template <class T, class... F>
Status Read(const Json& v, T& out, const Fields<F...>& fields, std::string path = {}) {
  if (IsShapeProbe(v)) {
    TeachShape(TableShape(fields));
    return {};
  }
  FieldReader r(v, fields.type, std::move(path), *fields.options);
  auto visit = [&](const auto& field) { field.Read(r, out); };
  record_detail::ForEach(fields, visit);
  return r.Done();
}

// The record as a JSON object, members in table order.
template <class T, class... F>
Json Write(const T& in, const Fields<F...>& fields) {
  Json j = Json::object();
  auto visit = [&](const auto& field) { field.Write(j, in); };
  record_detail::ForEach(fields, visit);
  return j;
}

}  // namespace norvanta::json
