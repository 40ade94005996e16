#pragma once
// The canonical JSON form that claim hashes are computed over. The service computes the same
// text, so every byte is fixed:
// - no white space outside text values;
// - object members in ascending order of their names compared as unsigned UTF-8 bytes;
// - text as its UTF-8 bytes, escaping only '"' and '\\', \b \t \n \f \r, and other control
//   characters as \u00XX with upper-case hex; "/", "<", "&", U+2028 and non-ASCII stay as they are;
// - numbers with a zero fractional part in plain decimal ("0" for negative zero, 1e21 written
//   out in full), every other number as d.dddE[-]x from its shortest round-trip digits
//   (0.5 -> 5.0E-1, -0.001 -> -1.0E-3).
// This is not the wire encoder of the service API (json::Encode), which escapes HTML
// characters and writes numbers differently.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result/result.hpp"

namespace norvanta::claims::claim {

// Fails for text that is not valid UTF-8, for non-finite numbers (they cannot come from
// JSON) and for values nested deeper than kMaxCanonicalDepth.
Result<std::string> CanonicalJSON(const nlohmann::json& value);

inline constexpr int kMaxCanonicalDepth = 1000;

}  // namespace norvanta::claims::claim
