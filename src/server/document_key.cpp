#include "server/document_key.hpp"

#include "pdf/crypt/document_keys.hpp"
#include "platform/logs/logger.hpp"
#include "platform/util/key_digest.hpp"

namespace norvanta::server {

Result<std::string> getOrCreateEncryptionKey(const Request& request) {
  std::string given = request.QueryParam("encryption-key");
  if (!given.empty()) {
    logs::Debug(request.context(), "Using the encryption key given in the request",
                {{"encryption_key", util::KeyDigest(given)}});
    return given;
  }
  auto keys = NV_TRY(pdf::crypt::GenerateDigitalArchiveEncryptionKeys(""));
  std::string key = keys.EncryptionKeyHex();
  logs::Debug(request.context(), "No encryption-key parameter given, generated a new document encryption key",
              {{"encryption_key", util::KeyDigest(key)}});
  return key;
}

}  // namespace norvanta::server
