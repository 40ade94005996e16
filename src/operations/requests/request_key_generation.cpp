// Making request keys and document keys.
#include <array>

#include "operations/service/service.hpp"
#include "pdf/crypt/key_protection.hpp"
#include "platform/crypto/random.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::operations {

// Settles how the key of a request is protected: a custom password wins over WithPassword, and
// without either the key is returned unprotected. The branches fill different fields of
// EncryptionKeys, and encryptionKeyBytesForPasswordAlgorithm later goes by EncryptionAlgorithm to
// pick the field that goes into a link, so the algorithm and the key fields must change together.
Result<EncryptionKeys> Service::newRequestEncryptionKey(const Context& ctx,
                                                        const SignatureRequestOptions& options) const {
  if (!options.CustomPassword.empty()) {
    logs::Info(ctx, "Using custom password for signature request");
    return GenerateEncryptionKeysWithCustomPassword(ctx, options.CustomPassword);
  }
  if (options.WithPassword) {
    logs::Info(ctx, "Auto-generating password for signature request");
    return GenerateEncryptionKeys(ctx, pdf::crypt::kPasswordEncryptionXORBase58);
  }
  auto generated = keysGeneratorFunction()(pdf::crypt::kPasswordEncryptionNone);
  if (!generated) {
    logs::Error(ctx, "Failed to generate request encryption key", {{"error", generated.error()}});
    return Fail(generated.error());
  }
  // Set up only after the failure check, because it reaches into the result. The hex text returned
  // below is a separate string and outlives the wipe.
  crypto::WipeOnExit wipe_key(generated->EncryptionKey);
  EncryptionKeys keys;
  keys.EncryptionKey = encoding::HexEncode(generated->EncryptionKey);
  return keys;
}

Result<EncryptionKeys> Service::GenerateEncryptionKeys(const Context& ctx, std::string_view algorithm) const {
  logs::Debug(ctx, "Generating encryption keys with auto-generated password", {{"algorithm", algorithm}});
  auto generated = keysGeneratorFunction()(algorithm);
  if (!generated) {
    logs::Error(ctx, "Failed to generate encryption keys", {{"error", generated.error()}});
    return Fail(generated.error());
  }
  crypto::WipeOnExit wipe_key(generated->EncryptionKey);
  crypto::WipeOnExit wipe_protected(generated->XORKey);
  logs::Info(ctx, "Successfully generated encryption keys with auto-generated password");
  EncryptionKeys keys;
  keys.EncryptionKey = encoding::HexEncode(generated->EncryptionKey);
  keys.Password = generated->Password;
  // The XOR result is binary, so it is stored as hex, which is what the
  // kPasswordEncryptionXORBase58 branch of encryptionKeyBytesForPasswordAlgorithm decodes.
  keys.EncryptedEncryptionKey = encoding::HexEncode(generated->XORKey);
  keys.EncryptionAlgorithm = std::string(algorithm);
  // Must follow the copy into keys.Password: wiped earlier, the caller would get a password that
  // no longer opens the key.
  crypto::Wipe(generated->Password);
  return keys;
}

Result<EncryptionKeys> Service::GenerateEncryptionKeysWithCustomPassword(const Context& ctx,
                                                                         std::string_view password) const {
  logs::Info(ctx, "Generating encryption keys with custom password");
  if (password.empty()) {
    logs::Error(ctx, "Custom password cannot be empty");
    return Fail("custom password cannot be empty");
  }
  logs::Debug(ctx, "Generating random encryption key");
  std::array<std::uint8_t, pdf::crypt::kDocumentKeySize> key{};
  // Registered before the bytes are drawn, so that the failure returns below also leave the array
  // wiped.
  crypto::WipeOnExit wipe_key(key);
  if (auto drawn = crypto::RandomBytes(key); !drawn) {
    logs::Error(ctx, "Failed to generate random encryption key", {{"error", drawn.error()}});
    return Fail(Err::Wrap("failed to generate encryption key", drawn.error()));
  }
  logs::Debug(ctx, "Encryption key generated", {{"key_length", key.size()}});
  logs::Debug(ctx, "Encrypting key using Argon2id KDF");
  auto protected_key = pdf::crypt::EncryptXORArgon2(key, password);
  if (!protected_key) {
    logs::Error(ctx, "Failed to encrypt key with password", {{"error", protected_key.error()}});
    return Fail(Err::Wrap("failed to encrypt key with password", protected_key.error()));
  }
  logs::Info(ctx, "Successfully generated encryption keys with custom password");
  EncryptionKeys keys;
  keys.EncryptionKey = encoding::HexEncode(key);
  keys.Password = std::string(password);
  // Stored as returned, without hex: the kPasswordEncryptionXORArgon branch of
  // encryptionKeyBytesForPasswordAlgorithm takes the characters of this text as the bytes, so
  // encoding it here would change what the link carries.
  keys.EncryptedEncryptionKey = std::move(*protected_key);
  keys.EncryptionAlgorithm = std::string(pdf::crypt::kPasswordEncryptionXORArgon);
  return keys;
}

}  // namespace norvanta::operations
