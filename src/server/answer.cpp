/*
 * Sends an answer through Response::Send as a status, a content type and a body. JsonString wraps
 * its text as a JSON value and goes through Json, so both follow the same escaping and
 * indentation.
 */
#include "server/answer.hpp"

#include <nlohmann/json.hpp>

#include "platform/json/encode.hpp"

namespace norvanta::server {

Status Text(Response& response, int status, std::string_view text) { return response.Send(status, kTextPlain, text); }

Status Json(const Request& request, Response& response, int status, const nlohmann::ordered_json& value) {
  json::EncodeOptions options;
  options.escape_html = true;
  options.indent = request.HasQueryParam("pretty") ? 2 : 0;
  // The whole body is encoded before Send is called, so a failure returns from here while the
  // response is still untouched.
  auto encoded = NV_TRY(json::Encode(value, options));
  encoded.push_back('\n');
  return response.Send(status, kApplicationJson, encoded);
}

Status JsonString(const Request& request, Response& response, int status, std::string_view text) {
  return Json(request, response, status, nlohmann::ordered_json(std::string(text)));
}

Status Empty(Response& response, int status) { return response.Send(status, {}, {}); }

Status Bytes(Response& response, int status, std::string_view content_type, std::string_view bytes) {
  return response.Send(status, content_type, bytes);
}

}  // namespace norvanta::server
