#pragma once
// Reading one document link with the key in its fragment.
#include <string_view>

#include "archive/client/encryption_scheme.hpp"

namespace norvanta::archive::client {

// The parsed link and the scheme its fragment states (earlier forms as document keys); ID and
// Filename stay empty. Failures are Errors "failed_to_parse_signature_request_URL".
Result<FileURI> ParseFileURLToFileURI(const Context& ctx, std::string_view link);

// The link as it may travel in a request or a log-free error text: without its fragment.
std::string LinkWithoutFragment(urls::URL url);

}  // namespace norvanta::archive::client
