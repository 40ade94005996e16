/*
 * Settles which key a route encrypts its document with. RequestDocumentKey checks the form of a
 * key from the query first, because getOrCreateEncryptionKey takes any text that is not empty as
 * it stands. A failure is answered here, and the empty result tells the route that nothing is left
 * to answer.
 */
#include "server/document_key.hpp"

#include "pdf/crypt/document_keys.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/logs/logger.hpp"
#include "server/answer.hpp"

namespace norvanta::server {

Result<std::string> getOrCreateEncryptionKey(const Request& request) {
  std::string given = request.QueryParam("encryption-key");
  if (!given.empty()) {
    logs::Debug(request.context(), "Using the encryption key given in the request",
                {{"encryption_key", crypto::KeyDigest(given)}});
    return given;
  }
  auto keys = NV_TRY(pdf::crypt::GenerateDigitalArchiveEncryptionKeys(""));
  std::string key = keys.EncryptionKeyHex();
  logs::Debug(request.context(), "No encryption-key parameter given, generated a new document encryption key",
              {{"encryption_key", crypto::KeyDigest(key)}});
  return key;
}

Answerable<DocumentKey> RequestDocumentKey(const Request& request, Response& response) {
  // An empty value counts as absent, as in getOrCreateEncryptionKey, so `given` also tells which
  // of its branches runs.
  const bool given = !request.QueryParam("encryption-key").empty();
  if (given) {
    if (auto checked = pdf::crypt::CheckDocumentKeyHex(request.QueryParam("encryption-key")); !checked) {
      NV_TRY(Text(response, 400, checked.error().Text()));
      return std::nullopt;
    }
  }
  // A given key has passed its check by now, so a failure here comes from generating one: 500, not
  // 400.
  auto key = getOrCreateEncryptionKey(request);
  if (!key) {
    NV_TRY(Text(response, 500, key.error().Text()));
    return std::nullopt;
  }
  // A password protects a key the caller chose; a generated key goes out plain, in the link.
  return DocumentKey{*std::move(key), given ? request.QueryParam("password-encryption") : std::string()};
}

}  // namespace norvanta::server
