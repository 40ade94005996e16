#pragma once
// The wire encoder: writes JSON exactly the way the service and its other clients do, so that
// bodies, stored documents and answers compare byte for byte.
//
//  - members in insertion order (use nlohmann::ordered_json to build values);
//  - compact form without any white space; with `indent` > 0 each member and element sits on
//    its own line, indented by `indent` spaces per level, ": " after keys, and empty objects and
//    arrays stay "{}" and "[]";
//  - texts: '"' and '\' escaped, "\n", "\r" and "\t" as such, every other control character as
//    \u00XX (lower-case hex); with `escape_html` "<", ">" and "&" as \u003c, \u003e and \u0026;
//    U+2028 and U+2029 as \u2028 and \u2029; each byte that is not part of valid UTF-8 as
//    \ufffd; all other characters as their UTF-8 bytes;
//  - integers in decimal; floats in the shortest form that reads back to the same double,
//    plain ("0.5", "100", "-0") unless the magnitude is below 1e-6 or at least 1e21, then in
//    exponent form with the exponent's leading zeros removed ("1e-7", "1.5e+21");
//  - binary values as standard base64 texts;
//  - a float that is NaN or infinite cannot be written: Encode fails.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result/result.hpp"

namespace norvanta::json {

struct EncodeOptions {
  bool escape_html = true;
  int indent = 0;  // spaces per level; 0 = compact
};

// The value's wire form. Fails only for non-finite floats (and discarded values).
Result<std::string> Encode(const nlohmann::ordered_json& value, const EncodeOptions& options = {});

}  // namespace norvanta::json
