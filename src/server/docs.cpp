/*
 * Turns a request's path into the name of an embedded file and answers its bytes, with the content
 * type chosen from the name alone.
 */
#include "server/docs.hpp"

#include <string>

#include "server/answer.hpp"
#include "server/embedded_docs.hpp"
#include "server/http_error.hpp"

namespace norvanta::server {

namespace {

// Endings match case-sensitively, so "A.HTML" gets the octet-stream fallback.
std::string_view ContentTypeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".yaml")) return "application/yaml";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

Status ServeDocs(Request& request, Response& response) {
  const std::string& path = request.Path();
  // "/a/b.js" looks up "a/b.js"; the path must not be empty, since substr(1) would throw.
  const std::string_view name = path == "/" ? std::string_view("index.html") : std::string_view(path).substr(1);
  const auto file = EmbeddedDoc(name);
  if (!file) return Fail(NewHttpError(404));
  return Bytes(response, 200, ContentTypeOf(name), *file);
}

}  // namespace norvanta::server
