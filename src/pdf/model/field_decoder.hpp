#pragma once
// Reading the members of a JSON object into a record: a member's name matches exactly first,
// then without regard to letter case; unknown members are ignored; null leaves a field as it is
// (and empties a reference, map or list); a member of the wrong type is an error. The first
// error is kept and the remaining members are still read, so Finish reports it once.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf/model/time_value.hpp"
#include "platform/errors/err.hpp"
#include "platform/json/decode.hpp"

namespace norvanta::pdf::model {

class FieldDecoder {
 public:
  // `type` names the record type; `path` the field holding the record ("" for a top value).
  FieldDecoder(const nlohmann::ordered_json& value, std::string_view type, std::string path);

  void Text(std::string_view key, std::string& out);
  void Bool(std::string_view key, bool& out);
  void Int(std::string_view key, int& out);
  void Int64(std::string_view key, std::int64_t& out);
  void Unsigned(std::string_view key, unsigned& out);
  void Float(std::string_view key, double& out);
  void Floats(std::string_view key, std::vector<double>& out);
  void TextMap(std::string_view key, std::map<std::string, std::string>& out);
  // An RFC 3339 text.
  void TimeValue(std::string_view key, Time& out);

  // Nested records are read by their own FromJson(value, record, path) overload.
  template <class T>
  void Record(std::string_view key, T& out) {
    if (const auto* m = Member(key)) Keep(FromJson(*m, out, FieldPath(key)));
  }
  template <class T>
  void Shared(std::string_view key, std::shared_ptr<T>& out) {
    const auto* m = Member(key);
    if (m == nullptr) return;
    if (m->is_null()) {
      out.reset();
      return;
    }
    if (!out) out = std::make_shared<T>();
    Keep(FromJson(*m, *out, FieldPath(key)));
  }
  template <class T>
  void Records(std::string_view key, std::vector<T>& out) {
    const auto* m = Member(key);
    if (m == nullptr) return;
    out.clear();
    if (m->is_null()) return;
    if (!m->is_array()) return TypeError(*m, key, "list");
    for (const auto& item : *m) {
      T element{};
      Keep(FromJson(item, element, FieldPath(key)));
      out.push_back(std::move(element));
    }
  }
  template <class T>
  void RecordMap(std::string_view key, std::map<std::string, T>& out) {
    const auto* m = Member(key);
    if (m == nullptr) return;
    out.clear();
    if (m->is_null()) return;
    if (!m->is_object()) return TypeError(*m, key, "map");
    for (const auto& [name, item] : m->items()) {
      T element{};
      Keep(FromJson(item, element, FieldPath(key)));
      out.insert_or_assign(name, std::move(element));
    }
  }

  // True when the value is an object whose members are read (false for null and on a type error).
  bool IsObject() const { return object_ != nullptr; }
  Status Finish() const;

  // The error for a value of the wrong JSON type.
  static Err TypeMismatch(const nlohmann::ordered_json& value, std::string_view field,
                          std::string_view type);

 private:
  const nlohmann::ordered_json* Member(std::string_view key) const;
  std::string FieldPath(std::string_view key) const;
  void TypeError(const nlohmann::ordered_json& value, std::string_view key, std::string_view type);
  void Keep(const Status& status);

  const nlohmann::ordered_json* object_ = nullptr;
  std::string type_;
  std::string path_;
  Err err_;
};

}  // namespace norvanta::pdf::model
