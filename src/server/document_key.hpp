#pragma once
// The document key of a route that prepares a document.
#include <string>

#include "server/answerable.hpp"
#include "server/request.hpp"
#include "server/response.hpp"

namespace norvanta::server {

// The query value "encryption-key" unchanged, else a newly generated 32-byte key as 64
// lower-case hex characters (logged only as its digest).
Result<std::string> getOrCreateEncryptionKey(const Request& request);

// A route's document key and the protection asked for it.
struct DocumentKey {
  std::string hex;                 // 64 hexadecimal characters
  std::string password_algorithm;  // "password-encryption"; empty with a generated key
};

// The document key of the request, as the command line chooses it: "encryption-key" when given,
// with "password-encryption" as asked; without one a new plain key, and "password-encryption"
// emptied. A given key of another form than 64 hexadecimal characters is the caller's fault:
// answered 400 with the reason, before the route does any work. A key that cannot be made is
// answered 500.
Answerable<DocumentKey> RequestDocumentKey(const Request& request, Response& response);

}  // namespace norvanta::server
