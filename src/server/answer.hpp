#pragma once
// The forms in which Local API handlers answer.
//
//   plain text    "text/plain; charset=UTF-8", the text unchanged
//   JSON          "application/json", the value's JSON and a line end; "<", ">" and "&" in
//                 texts written as \u003c, \u003e and \u0026; indented by two spaces when the
//                 request's query has a parameter "pretty"
//   JSON string   a JSON answer whose value is a text (typically an error's text)
//   empty         the status alone
//   bytes         the bytes with the given content type
// Streams go through Response::Stream; the structured error through errorResponse
// (error_response.hpp).
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/result/result.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::server {

inline constexpr std::string_view kTextPlain = "text/plain; charset=UTF-8";
inline constexpr std::string_view kApplicationJson = "application/json";

Status Text(Response& response, int status, std::string_view text);
// Fails without answering when the value cannot be encoded (a non-finite number).
Status Json(const Request& request, Response& response, int status, const nlohmann::ordered_json& value);
Status JsonString(const Request& request, Response& response, int status, std::string_view text);
Status Empty(Response& response, int status);
Status Bytes(Response& response, int status, std::string_view content_type, std::string_view bytes);

}  // namespace norvanta::server
