/*
 * Answers empty text itself, since ParseTag refuses it as ill-formed, and wraps a ParseTag failure
 * in an error that carries the caller's trace context.
 */
#include "platform/language/parse_lang.hpp"

#include "platform/errors/error.hpp"
#include "platform/tracing/trace_context.hpp"

namespace norvanta::language {

Result<Tag> ParseLang(const Context& ctx, std::string_view text) {
  if (text.empty()) return Tag();
  auto tag = ParseTag(text);
  if (!tag) {
    return Fail(errors::Error{errors::codes::kInvalidLanguage, "unable to parse language",
                              tracing::GetTraceContext(ctx), tag.error()});
  }
  return *tag;
}

}  // namespace norvanta::language
