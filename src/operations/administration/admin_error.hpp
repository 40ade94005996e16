#pragma once
// The structured errors of the signature-request administration, listing and status
// operations, each carrying the request's trace context.
#include <string>
#include <string_view>

#include "platform/context/context.hpp"
#include "platform/errors/error.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations::admin {

// The message of "file_not_found" when the service knows no requests of the file or link.
inline constexpr std::string_view kGivenFileNotFound = "Given file doesn't exists";

Err NewError(const Context& ctx, errors::ErrorCode code, std::string message, Err cause = {});

// An Error "unable_to_process_input_file".
Err InputError(const Context& ctx, std::string message, Err cause = {});

// The error of a failed service call through HandleAPIError; a 404 along its causes becomes
// the Error "file_not_found" with `not_found_message` and the failure as cause.
Err APIErrorFileNotFoundOn404(const Context& ctx, const Err& err, std::string_view not_found_message);

// Refuses an empty identifier before it becomes a path segment of a changing call, where an
// empty segment would address another resource of the service.
Status RequireIdentifier(const Context& ctx, std::string_view id, std::string_view message);

}  // namespace norvanta::operations::admin
