/*
 * Gives the key material two forms: ToJson writes keys and password in clear through the field
 * table, while LogValue puts digests and lengths in their place. Logging code must therefore use
 * LogValue, and a new member needs a decision in both.
 */
#include "operations/records/encryption_keys.hpp"

#include "platform/crypto/key_digest.hpp"
#include "platform/json/record.hpp"

namespace norvanta::operations {

namespace {

using json::Field;
using json::kOmitEmpty;

constexpr auto kEncryptionKeys =
    json::Describe("EncryptionKeys", Field(&EncryptionKeys::EncryptionKey, "encryption_key", kOmitEmpty),
                   Field(&EncryptionKeys::Password, "password", kOmitEmpty),
                   Field(&EncryptionKeys::EncryptedEncryptionKey, "encrypted_encryption_key", kOmitEmpty),
                   Field(&EncryptionKeys::EncryptionAlgorithm, "encryption_algorithm", kOmitEmpty));

}  // namespace

json::Json ToJson(const EncryptionKeys& v) { return json::Write(v, kEncryptionKeys); }

logs::Value EncryptionKeys::LogValue() const {
  // Lengths count characters of the text form: a 32-byte key in hex logs 64. For the password only
  // its presence is told, not even a digest.
  return logs::Value::Group({
      logs::String("encryption_key", crypto::KeyDigest(EncryptionKey)),
      logs::Int("encryption_key_length", static_cast<std::int64_t>(EncryptionKey.size())),
      logs::String("encrypted_encryption_key", crypto::KeyDigest(EncryptedEncryptionKey)),
      logs::Int("encrypted_encryption_key_length", static_cast<std::int64_t>(EncryptedEncryptionKey.size())),
      logs::Bool("has_password", !Password.empty()),
      logs::String("algorithm", EncryptionAlgorithm),
  });
}

}  // namespace norvanta::operations
