/*
 * Builds the Service, opens the input and writes the results for the command bodies. Failures come
 * back as values for the caller to report, and both writers end in the same flushing step.
 */
#include "cli/commands/command_input.hpp"

#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/output_file.hpp"
#include "operations/inputs/service_input.hpp"
#include "platform/json/encode.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::cli {

Result<operations::Service> NewRunService(const Context& ctx, const RunSettings& settings) {
  return operations::NewService(ctx, settings.ActiveConfig, operations::MakeClientParams(settings));
}

std::string InputWord(const Args& args) { return args.empty() ? std::string() : args.front(); }

Result<operations::FileReference> OpenDocument(const Context& ctx, std::string_view word,
                                               const operations::Service& service, operations::InputNeed need) {
  auto opened = NV_TRY(operations::OpenInputFile(ctx, word, "", true, service, need));
  // Only the URL and the content are carried over from the opened input; other fields keep their
  // defaults.
  operations::FileReference file;
  file.URL = std::move(opened.URL);
  file.Document = std::move(opened.Document);
  return file;
}

Err InputOpeningError(std::string_view word, const Err& err) {
  // The word may be a link that carries a key, so it goes through DigestedLinkOrPath before it
  // enters the message.
  return Err::New(fmt::format("error opening input file {} err: {}", urls::DigestedLinkOrPath(word), err.Text()));
}

Status WriteResult(std::ostream& out, std::string_view text) {
  out << text;
  // The insertion above is not checked by itself; the outcome of the write is taken from this
  // flush.
  return FlushStandardOutput(out);
}

Status WriteIndentedJson(std::ostream& out, const nlohmann::ordered_json& value) {
  auto text = NV_TRY(json::Encode(value, json::EncodeOptions{.escape_html = true, .indent = 2}));
  return WriteResult(out, text + "\n");
}

}  // namespace norvanta::cli
