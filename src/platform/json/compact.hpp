#pragma once
// JSON text with its insignificant white space removed and every token kept as written: numbers
// keep their form ("1.50" stays "1.50") and strings their escapes ("\u00e9" stays as it is).
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::json {

// The compacted text; the parser's error when `text` is not valid JSON.
Result<std::string> Compact(std::string_view text);

}  // namespace norvanta::json
