#pragma once
// Reading JSON bodies the way the service's clients do.
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result/result.hpp"

namespace norvanta::json {

// Strict decoding: the input holds exactly one JSON value, surrounded by white space at most.
// The whole value is kept; an answer whose reader uses less is decoded into that
// (shaped_decode.hpp).
Result<nlohmann::ordered_json> Decode(std::string_view body);

// Stream decoding: reads the first JSON value of the body and ignores whatever follows it
// (trailing data, a second value, garbage). Leading white space is skipped; an empty body or a
// malformed first value is an error.
Result<nlohmann::ordered_json> DecodeFirst(std::string_view body);

// Member lookup as every record reader does it: the member named exactly `name` if there is
// one, else the last member (in the object's own order) whose name equals `name` without regard
// to letter case, as a later member overrides an earlier one; nullptr when `object` is not an
// object or has no such member.
const nlohmann::ordered_json* FindMember(const nlohmann::ordered_json& object, std::string_view name);
const nlohmann::json* FindMember(const nlohmann::json& object, std::string_view name);

}  // namespace norvanta::json
