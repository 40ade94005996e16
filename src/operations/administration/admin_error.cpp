/*
 * Builds the errors of the administration operations; those made here go through NewError, which
 * takes the trace from the context.
 */
#include "operations/administration/admin_error.hpp"

#include "platform/tracing/trace_context.hpp"

namespace norvanta::operations::admin {

Err NewError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause) {
  return errors::Error{std::move(code), std::move(message), tracing::GetTraceContext(ctx), std::move(cause)};
}

Err InputError(const Context& ctx, std::string message, Err cause) {
  return NewError(ctx, errors::codes::kUnableToProcessInputFile, std::move(message), std::move(cause));
}

Err APIErrorFileNotFoundOn404(const Context& ctx, const Err& err, std::string_view not_found_message) {
  return errors::HandleAPIError(ctx, err, [&](const Err& failure) -> Err {
    // For a failure without a 404 the callback returns an empty Err and leaves the choice of error
    // to HandleAPIError; a 404 keeps the failure as the cause.
    if (!errors::IsStatusCode(failure, 404)) return {};
    return NewError(ctx, errors::codes::kFileNotFound, std::string(not_found_message), failure);
  });
}

Status RequireIdentifier(const Context& ctx, std::string_view id, std::string_view message) {
  if (!id.empty()) return {};
  return Fail(InputError(ctx, std::string(message)));
}

}  // namespace norvanta::operations::admin
