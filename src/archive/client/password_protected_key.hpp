#pragma once
// Opening a document key that a password protects ("xor-b58", "xor-argon").
#include <string_view>

#include "archive/client/encryption_scheme.hpp"

namespace norvanta::archive::client {

// The link with its key opened by the password, written as URL-safe Base64 padded with "=".
// The opened link names no protection any more, so a fragment written from it carries no
// "pass_enc" and is never opened a second time. A key without protection is returned as it is.
Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, std::string_view password, FileURI file);

}  // namespace norvanta::archive::client
