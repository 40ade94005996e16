/*
 * Encodes the whole value before writing a byte, so a value that cannot be encoded leaves the
 * output untouched.
 */
#include "cli/commands/json_output.hpp"

#include <nlohmann/json.hpp>

#include "cli/output_file.hpp"
#include "platform/errors/error.hpp"
#include "platform/json/encode.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::cli {

Status PrintJson(const Context& ctx, std::ostream& out, const nlohmann::ordered_json& value, HtmlEscape escape) {
  auto text = json::Encode(value, json::EncodeOptions{.escape_html = escape == HtmlEscape::Escaped, .indent = 2});
  if (!text) {
    return Fail(errors::Error{errors::codes::kUnknownError, "Unable to marshal response", tracing::GetTraceContext(ctx),
                              text.error()});
  }
  out << *text << "\n";
  // The flush result is the command's result: a record that could not be written out does not
  // count as printed.
  return FlushStandardOutput(out);
}

}  // namespace norvanta::cli
