#pragma once
// Media types of request bodies and the dispositions of form parts (RFC 2045, RFC 2183; RFC 2231
// parameters without continuations): the type in lower case and its parameters, names in lower
// case.
#include <map>
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::server {

struct MediaType {
  std::string Type;  // "type/subtype", lower case
  std::map<std::string, std::string, std::less<>> Params;
};

// A Content-Disposition value: its kind ("form-data") and parameters.
struct Disposition {
  std::string Kind;  // lower case
  std::map<std::string, std::string, std::less<>> Params;
};

// Parameters after a value: "; name=value" pairs, values tokens or quoted strings, names in
// lower case; "mime: invalid media parameter" or "mime: duplicate parameter name" otherwise.
Result<std::map<std::string, std::string, std::less<>>> ParseParameters(std::string_view params);

Result<Disposition> ParseDisposition(std::string_view text);

// Fails with "mime: no media type" for an empty text, and with "mime: ..." for a malformed
// type or parameter.
Result<MediaType> ParseMediaType(std::string_view text);

}  // namespace norvanta::server
