#pragma once
// The built-in API documentation: the reference page, the OpenAPI description and the viewer
// script, embedded in the program and served for GET paths that no route takes. "/" answers
// the reference page; any other path is the name of one of the files, or 404.
#include "server/handler.hpp"

namespace norvanta::server {

Status ServeDocs(Request& request, Response& response);

}  // namespace norvanta::server
