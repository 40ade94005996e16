#pragma once
// The document key of a route that prepares a document.
#include <string>

#include "platform/errors/err.hpp"
#include "server/request.hpp"

namespace norvanta::server {

// The query value "encryption-key" unchanged, else a newly generated 32-byte key as 64
// lower-case hex characters (logged only as its digest).
Result<std::string> getOrCreateEncryptionKey(const Request& request);

}  // namespace norvanta::server
