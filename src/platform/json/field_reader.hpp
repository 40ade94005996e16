#pragma once
// Reading the members of a JSON object into a record, field by field: a member's name matches
// exactly first, then without regard to letter case, the last such member winning (FindMember); unknown members are
// ignored; null leaves a field as it is; a member of the wrong JSON type is an error naming the record type and the
// field. The first error is kept and the remaining members are still read, so Done reports it once.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/decode.hpp"
#include "platform/json/id.hpp"
#include "platform/result/result.hpp"

namespace norvanta::json {

// What a value is, as error texts name it: "a text", "the number 1.5", "true", "a list",
// "an object", "null". A text's content is never shown (it may be a credential).
std::string Described(const nlohmann::ordered_json& v);
std::string Described(const nlohmann::json& v);

// A value of the wrong type, in the program's words: "<where>: expected <want>, got <what it
// is>", where `where` names the record or the field ("User.features") and `want` the value
// wanted ("a text"). Errors of the service records put "json: " before it.
std::string TypeMismatch(std::string_view where, std::string_view want, const nlohmann::ordered_json& got);
std::string TypeMismatch(std::string_view where, std::string_view want, const nlohmann::json& got);

// The value with the members of every object in byte order, as a map holds them; "invalid JSON"
// when one of its texts is not well-formed UTF-8.
Result<nlohmann::json> Unordered(const nlohmann::ordered_json& v);

// What a point in time read from text is expected to be, as errors say it.
inline constexpr std::string_view kTimeWanted = "a time as RFC 3339 text";

// How a FieldReader words its errors and treats lists and maps.
struct FieldReaderOptions {
  // Put before every type error ("json: User.name: expected a text, got a number").
  std::string_view error_prefix = "json: ";
  // When set, a member that is present empties a list, map or shared record before it is read
  // (null leaves it empty, resp. resets the shared record) and reading a map stops at its first
  // bad entry. When not set, null counts as an absent member and a map member adds its entries
  // to the map.
  bool replace_containers = false;
};

// The service API records: "json: " errors, null as absent, maps named by their entries.
inline constexpr FieldReaderOptions kServiceRecordOptions{};
// Records read without the "json: " prefix, where null empties lists and maps.
inline constexpr FieldReaderOptions kPlainRecordOptions{.error_prefix = "", .replace_containers = true};

class FieldReader {
 public:
  using Json = nlohmann::ordered_json;

  // `type` names the record in error texts ("User"); `path` the field that holds the record
  // ("DocumentOptions.digitalArchive"; "" for a top value). A value that is neither an object
  // nor null fails as "<type>: expected an object, got <what it is>" ("<path>: expected an
  // object (<type>), ..." when a path is given).
  FieldReader(const Json& value, std::string_view type, std::string path = {},
              const FieldReaderOptions& options = kServiceRecordOptions);

  void Text(std::string_view key, std::string& out);
  void Flag(std::string_view key, bool& out);
  // Whole numbers in the range of the field; a fraction or a number out of range fails as
  // "a whole number" (of 32 or 64 bits, or 0 or more).
  void Int(std::string_view key, int& out);
  void Int(std::string_view key, std::int64_t& out);
  void Unsigned(std::string_view key, unsigned& out);
  void Unsigned(std::string_view key, std::uint64_t& out);
  void Float(std::string_view key, double& out);
  // A count of nanoseconds.
  void Nanos(std::string_view key, std::chrono::nanoseconds& out);
  void Texts(std::string_view key, std::vector<std::string>& out);
  // Null entries are read as 0.
  void Floats(std::string_view key, std::vector<double>& out);
  // Null entries are read as "".
  void TextMap(std::string_view key, std::map<std::string, std::string>& out);
  // An identifier sent as a number or a text; other kinds fail as "a number or a text".
  void OpenId(std::string_view key, Id& out);
  // Any JSON value, its objects' members in byte order.
  void Any(std::string_view key, nlohmann::json& out);

  // Members kept when present, also when empty, false or 0. A wrong type fails as for the
  // plain members.
  void OptText(std::string_view key, std::optional<std::string>& out);
  void OptFlag(std::string_view key, std::optional<bool>& out);
  void OptInt(std::string_view key, std::optional<std::int64_t>& out);

  // A member held as text and turned into a value by `parse` (text -> Result<T>); a member of
  // another type fails as wanting `want` ("a time as RFC 3339 text"), a text `parse` refuses
  // with parse's own error.
  template <class T, class Parse>
  void Parsed(std::string_view key, T& out, std::string_view want, Parse parse) {
    const Json* v = Present(key);
    if (!v) return;
    if (!v->is_string()) return Mismatch(key, *v, want);
    auto parsed = parse(v->get_ref<const std::string&>());
    if (!parsed) return Keep(Fail(parsed.error()));
    out = std::move(*parsed);
  }
  // A map of such texts; null entries are left out.
  template <class T, class Parse>
  void ParsedMap(std::string_view key, std::map<std::string, T>& out, std::string_view want, Parse parse) {
    const Json* v = Container(key, out);
    if (!v) return;
    if (!v->is_object()) return Mismatch(key, *v, "an object");
    for (const auto& [name, item] : v->items()) {
      if (!item.is_string()) {
        if (!item.is_null()) Mismatch(key, item, want);
        if (!item.is_null() && options_.replace_containers) return;
        continue;
      }
      auto parsed = parse(item.template get_ref<const std::string&>());
      if (!parsed) {
        Keep(Fail(parsed.error()));
        if (options_.replace_containers) return;
        continue;
      }
      out.insert_or_assign(name, std::move(*parsed));
    }
  }

  // A nested record decoded by `decode(value, out)`; without `decode`, by the record type's
  // FromJson(value, out, path) when it takes the field path, else FromJson(value, out).
  template <class T, class F>
  void Record(std::string_view key, T& out, F decode) {
    if (const Json* v = Present(key)) Keep(decode(*v, out));
  }
  template <class T>
  void Record(std::string_view key, T& out) {
    if (const Json* v = Present(key)) Keep(DecodeField(*v, out, key));
  }
  template <class T, class F>
  void OptRecord(std::string_view key, std::optional<T>& out, F decode) {
    const Json* v = Present(key);
    if (!v) return;
    T value = out.value_or(T{});
    Keep(decode(*v, value));
    out = std::move(value);
  }
  template <class T>
  void OptRecord(std::string_view key, std::optional<T>& out) {
    OptRecord(key, out, [&](const Json& j, T& item) { return DecodeField(j, item, key); });
  }
  // A record held by a shared pointer, made when the member is present.
  template <class T>
  void Shared(std::string_view key, std::shared_ptr<T>& out) {
    const Json* v = Member(key);
    if (!v) return;
    if (v->is_null()) {
      if (options_.replace_containers) out.reset();
      return;
    }
    if (!out) out = std::make_shared<T>();
    Keep(DecodeField(*v, *out, key));
  }
  template <class T, class F>
  void Records(std::string_view key, std::vector<T>& out, F decode) {
    const Json* v = Container(key, out);
    if (!v) return;
    if (!v->is_array()) return Mismatch(key, *v, "a list");
    std::vector<T> items(v->size());
    for (size_t i = 0; i < v->size(); ++i) Keep(decode((*v)[i], items[i]));
    out = std::move(items);
  }
  template <class T>
  void Records(std::string_view key, std::vector<T>& out) {
    Records(key, out, [&](const Json& j, T& item) { return DecodeField(j, item, key); });
  }
  template <class T>
  void RecordMap(std::string_view key, std::map<std::string, T>& out) {
    const Json* v = Container(key, out);
    if (!v) return;
    if (!v->is_object()) return Mismatch(key, *v, "an object");
    for (const auto& [name, item] : v->items()) {
      T element{};
      Keep(DecodeField(item, element, key));
      out.insert_or_assign(name, std::move(element));
    }
  }

  // The first failure, or none.
  Status Done() const;

  // The member under `key` (by exact name, else without regard to case), null included;
  // nullptr when absent.
  const Json* Find(std::string_view key) const { return Member(key); }
  const FieldReaderOptions& Options() const { return options_; }

 private:
  // The member (by exact name, else without regard to case); nullptr when absent.
  const Json* Member(std::string_view key) const;
  // The member when present and not null.
  const Json* Present(std::string_view key) const;
  // The member for a list or map `out`: emptied first when the options replace containers;
  // nullptr when absent or null.
  template <class C>
  const Json* Container(std::string_view key, C& out) const {
    const Json* v = Member(key);
    if (!v) return nullptr;
    if (options_.replace_containers) out.clear();
    return v->is_null() ? nullptr : v;
  }
  template <class T>
  Status DecodeField(const Json& v, T& out, std::string_view key) const {
    if constexpr (requires { FromJson(v, out, std::string()); }) {
      return FromJson(v, out, FieldPath(key));
    } else {
      return FromJson(v, out);
    }
  }
  std::string FieldPath(std::string_view key) const;
  void Mismatch(std::string_view key, const Json& v, std::string_view want);
  void Keep(const Status& s);

  const Json* object_ = nullptr;
  std::string type_;
  std::string path_;
  FieldReaderOptions options_;
  Err error_;
};

}  // namespace norvanta::json
