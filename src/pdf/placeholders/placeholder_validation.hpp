#pragma once
// Whether a named placeholder can be used in a document: in a document this system prepared,
// one whose position its stored options hold; in any other document, an empty signature field
// or a "##SIG" marker of that name. Anchors don't count: they exist only while preparing.
#include <istream>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::placeholders {

// No error when the placeholder exists or the name is empty (then nothing is read). The input
// is sought back to its start before returning.
Status ValidatePlaceholderExists(const Context& ctx, std::istream& input, std::string_view name);

}  // namespace norvanta::pdf::placeholders
