/*
 * Sends requests and converts single values between wire JSON and C++. A caller builds a request,
 * for instance with JsonRequest, passes it to Exchange with the same renewed context, and then
 * decodes the body. The Decode functions assign their output only on success, so a refused value
 * leaves the earlier one in place.
 */
#include "platform/api/api_wire.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "platform/json/encode.hpp"

namespace norvanta::api::detail {

Result<http::Response> Exchange(const Context& rctx, const http::Client& client, http::Request request) {
  auto response = client.Do(std::move(request));
  if (!response) return Fail(response.error());
  if (auto s = statusCodeToError(rctx, *response); !s) return Fail(s.error());
  return response;
}

Result<http::Request> JsonRequest(const Context& ctx, std::string method, std::string url, const Json& body,
                                  bool newline) {
  // The body is encoded first, so a value that cannot be encoded yields an error and no request.
  auto text = json::Encode(body);
  if (!text) return Fail(text.error());
  http::Request r = NewRequest(ctx, std::move(method), std::move(url));
  r.header.Set("Content-Type", "application/json");
  r.body = std::move(*text);
  if (newline) r.body.push_back('\n');
  return r;
}

Json TextsJson(const std::vector<std::string>& items) {
  if (items.empty()) return nullptr;
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return list;
}

Json TimeJson(const OptTime& t) {
  if (!t) return std::string(kZeroTimeText);
  return FormatTime(*t);
}

Status DecodeTime(const Json& v, OptTime& out) {
  if (!v.is_string()) return Fail(fmt::format("json: cannot unmarshal {} into value of type time", KindName(v)));
  const auto& text = v.get_ref<const std::string&>();
  // This test must come before the year check, which would refuse year 1. The match is exact: the
  // same instant written with "+00:00" is not taken as the zero time.
  if (text == kZeroTimeText) {
    out.reset();
    return {};
  }
  // Instants are held in nanoseconds since 1970: refuse years that do not fit.
  int year = 0;
  // Builds the year digit by digit: "2024" gives 2, 20, 202, 2024. A text shorter than four
  // characters ends early with a small number, which the range check then refuses.
  for (size_t i = 0; i < 4 && i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return Fail(fmt::format("parsing time \"{}\" as RFC 3339: invalid time", text));
    year = year * 10 + (text[i] - '0');
  }
  // A signed 64-bit count of nanoseconds reaches about 292 years either side of 1970, from
  // September 1677 to April 2262. The limits are the first and last years that fit completely.
  if (year < 1678 || year > 2261) {
    return Fail(fmt::format("parsing time \"{}\": year out of the supported range", text));
  }
  auto t = ParseTime(text);
  if (!t) return Fail(t.error());
  out = *t;
  return {};
}

// An empty text is stored as a present value, distinct from std::nullopt.
Status DecodeText(const Json& v, std::optional<std::string>& out) {
  if (!v.is_string()) return Fail(fmt::format("json: cannot unmarshal {} into value of type string", KindName(v)));
  out = v.get<std::string>();
  return {};
}

Status DecodeFlag(const Json& v, std::optional<bool>& out) {
  if (!v.is_boolean()) return Fail(fmt::format("json: cannot unmarshal {} into value of type bool", KindName(v)));
  out = v.get<bool>();
  return {};
}

Status DecodeInt(const Json& v, std::optional<std::int64_t>& out) {
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return Fail(fmt::format("json: cannot unmarshal {} into value of type int", KindName(v)));
}

}  // namespace norvanta::api::detail
