#pragma once
// How the commands print a record as JSON on standard output: indented by two spaces and ended
// by one line break, with "<", ">" and "&" inside texts either escaped as \u003c, \u003e and
// \u0026 (`user`, `health`, `qes check`, `request list`) or kept as they are (the request,
// identity, organisation and signing-process records).
#include <ostream>

#include <nlohmann/json_fwd.hpp>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

enum class HtmlEscape { Escaped, Kept };

// Writes `value` to `out`. A value that cannot be encoded fails with the Error "unknown_error"
// "Unable to marshal response" carrying the context's trace and the encoding failure.
Status PrintJson(const Context& ctx, std::ostream& out, const nlohmann::ordered_json& value, HtmlEscape escape);

}  // namespace norvanta::cli
