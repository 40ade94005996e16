#pragma once
// Helpers shared by the endpoint operations of the files, signature-request, signing-process,
// prescription and settings areas: sending with the error mapping, strict and first-value
// decoding, JSON bodies, and the time members of the records.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/api/call.hpp"
#include "platform/api/record_json.hpp"
#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"
#include "platform/http/client.hpp"

namespace norvanta::api::detail {

// Sends the request once; a transport failure is returned unchanged, an answer of 400 or more
// becomes the error of statusCodeToError (judged with `rctx`, the renewed context).
Result<http::Response> Exchange(const Context& rctx, const http::Client& client, http::Request request);

// A request whose body is the wire form of `body`, with "Content-Type: application/json";
// `newline` appends a line feed after the value, as a stream encoder writes it.
Result<http::Request> JsonRequest(const Context& ctx, std::string method, std::string url, const Json& body,
                                  bool newline = false);

// Decodes the whole body as exactly one JSON value (text after it is an error) into a record.
template <class T>
Result<T> DecodeStrict(std::string_view body) {
  auto v = json::Decode(body);
  if (!v) return Fail(v.error());
  T out{};
  if (auto s = FromJson(*v, out); !s) return Fail(s.error());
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

// Points in time of the records. std::nullopt stands for the zero time, which the service
// writes as "0001-01-01T00:00:00Z"; reading that text gives std::nullopt.
using OptTime = std::optional<TimePoint>;
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";
// RFC 3339 text, the zero time as kZeroTimeText.
Json TimeJson(const OptTime& t);
// Decodes a JSON text into a time (the `decode` function of FieldReader::Record).
Status DecodeTime(const Json& v, OptTime& out);

// Optional members that are written when present (also when empty or false).
Status DecodeText(const Json& v, std::optional<std::string>& out);
Status DecodeFlag(const Json& v, std::optional<bool>& out);
Status DecodeInt(const Json& v, std::optional<std::int64_t>& out);

}  // namespace norvanta::api::detail
