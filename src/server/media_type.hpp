#pragma once
// Media types of request bodies (RFC 2045, RFC 2231 parameters without continuations): the
// type in lower case and its parameters, names in lower case.
#include <map>
#include <string>
#include <string_view>

#include "platform/errors/err.hpp"

namespace norvanta::server {

struct MediaType {
  std::string Type;  // "type/subtype", lower case
  std::map<std::string, std::string, std::less<>> Params;
};

// Fails with "mime: no media type" for an empty text, and with "mime: ..." for a malformed
// type or parameter.
Result<MediaType> ParseMediaType(std::string_view text);

}  // namespace norvanta::server
