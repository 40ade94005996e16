#pragma once
// The document key of the routes that prepare a document.
#include <string>

#include "platform/errors/err.hpp"
#include "server/request.hpp"

namespace norvanta::server {

// The query's "encryption-key" unchanged when it is given, else a new random 32-byte key as 64
// lower-case hex characters. Only the key's digest is logged.
Result<std::string> getOrCreateEncryptionKey(const Request& request);

}  // namespace norvanta::server
