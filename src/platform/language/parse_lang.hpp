#pragma once
// ParseLang: the language that a command option or a Local API request names.
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/language/tag.hpp"
#include "platform/result/result.hpp"

namespace norvanta::language {

// The empty text gives the undetermined tag. Otherwise the whole text is parsed as one BCP 47
// tag (tag.hpp); on failure an errors::Error with code "invalid_language", message "unable to
// parse language", the trace context of ctx and the parse failure as cause.
Result<Tag> ParseLang(const Context& ctx, std::string_view text);

}  // namespace norvanta::language
