#pragma once
// What the document commands share: the run's Service and the opening of their one input word
// (standard input, a key-carrying link, a web address or a local file) with an empty password.
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "cli/command/command.hpp"
#include "cli/run_settings.hpp"
#include "operations/inputs/input_need.hpp"
#include "operations/records/file_reference.hpp"
#include "operations/service/service.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::cli {

// The Service of the run: the active configuration and the run's client parameters.
Result<operations::Service> NewRunService(const Context& ctx, const RunSettings& settings);

// The input word of a command: its first argument, "" (standard input) when there is none.
std::string InputWord(const Args& args);

// Opens `word` through the Service's links with an empty password, local input allowed, taken as
// the command's `need` says.
Result<operations::FileReference> OpenDocument(const Context& ctx, std::string_view word,
                                               const operations::Service& service, operations::InputNeed need);

// The opening failure as these commands report it: "error opening input file <word> err: <text>".
Err InputOpeningError(std::string_view word, const Err& err);

// Writes a command's result text, flushed; a failed write is the command's error.
Status WriteResult(std::ostream& out, std::string_view text);
// Writes `value` as JSON indented by two spaces and a line end.
Status WriteIndentedJson(std::ostream& out, const nlohmann::ordered_json& value);

}  // namespace norvanta::cli
