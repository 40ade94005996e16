#pragma once
// The key material of a document or request as the key generation hands it out.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/logs/attr.hpp"

namespace norvanta::operations {

// Every member is left out of the JSON when empty.
struct EncryptionKeys {
  std::string EncryptionKey;           // "encryption_key": the 32-byte key in lower-case hex
  std::string Password;                // "password": protects the key
  std::string EncryptedEncryptionKey;  // "encrypted_encryption_key": the protected key's text form
  std::string EncryptionAlgorithm;     // "encryption_algorithm": "", "xor-b58" or "xor-argon"

  // The log form: digests and lengths of the keys, whether there is a password, and the
  // algorithm; never the keys or the password themselves.
  logs::Value LogValue() const;
};

nlohmann::ordered_json ToJson(const EncryptionKeys& v);

}  // namespace norvanta::operations
