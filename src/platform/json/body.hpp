#pragma once
// Whole bodies read into records. A record type T is read by its FromJson(value, T&), found next
// to the type; lists are JSON arrays of such records.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/decode.hpp"
#include "platform/json/field_reader.hpp"
#include "platform/json/shaped_decode.hpp"
#include "platform/result/result.hpp"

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

// Answers read into records: only what the record reads is decoded (shaped_decode.hpp), and
// what decoding holds counts against `room`, the request's room for documents, when given.

// The first JSON value of a body (what follows it is ignored) read as a record.
template <class T>
Result<T> DecodeRecord(std::string_view body, memory::ByteAllowance* room = nullptr) {
  auto v = NV_TRY(DecodeShaped(body, RecordShape<T>(), Extent::kFirstValue, room));
  T out{};
  if (auto s = FromJson(v, out); !s) return Fail(s.error());
  return out;
}

// The whole body as exactly one JSON value (text after it is an error) read as a record.
template <class T>
Result<T> DecodeStrict(std::string_view body, memory::ByteAllowance* room = nullptr) {
  auto v = NV_TRY(DecodeShaped(body, RecordShape<T>(), Extent::kWholeText, room));
  T out{};
  if (auto s = FromJson(v, out); !s) return Fail(s.error());
  return out;
}

// The body read as a list of records into `out`, each item as soon as it is read, so that the
// list's JSON is never held whole. Fails, with `out` empty, when the body is no JSON or decoding
// has no room. What fails in reading the list is given as `list_failure`: a value that is
// neither a list nor null (no items then), or the first item that could not be read (every
// item is read, and the others stay in `out`).
template <class T>
Status DecodeListFrom(std::string_view body, std::vector<T>& out, std::string_view type, Extent extent,
                      memory::ByteAllowance* room, Err& list_failure) {
  out.clear();
  auto top = DecodeShapedItems(body, RecordListShape<T>(), extent, room, [&](const nlohmann::ordered_json& item) {
    auto s = FromJson(item, out.emplace_back());
    if (!s && !list_failure) list_failure = s.error();
  });
  if (!top) {
    out.clear();
    list_failure = Err();
    return Fail(top.error());
  }
  if (!top->is_null() && !top->is_array()) {
    list_failure = Err::New("json: " + TypeMismatch(std::string(type) + " list", "a list", *top));
  }
  return {};
}

// The first JSON value of a body read as a list of records. A partly read list is lost with
// the failure.
template <class T>
Result<std::vector<T>> DecodeRecords(std::string_view body, std::string_view type,
                                     memory::ByteAllowance* room = nullptr, Extent extent = Extent::kFirstValue) {
  std::vector<T> out;
  Err list_failure;
  NV_TRY(DecodeListFrom(body, out, type, extent, room, list_failure));
  if (list_failure) return Fail(list_failure);
  return out;
}

// The whole text as one record whose top-level type error names it `type` (for example
// "Credential"); null gives an empty record. `read(value, out)` fills the record from the
// object, of which `keep` names what it reads (the whole object by default).
template <class T, class F>
Result<T> DecodeObject(std::string_view text, std::string_view type, F read, const Shape& keep = Shape::Whole()) {
  auto v = NV_TRY(DecodeShaped(text, keep, Extent::kWholeText));
  if (auto s = ExpectObject(v, type); !s) return Fail(s.error());
  T out{};
  if (v.is_null()) return out;
  if (auto s = read(v, out); !s) return Fail(s.error());
  return out;
}

}  // namespace norvanta::json
