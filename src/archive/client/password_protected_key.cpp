/*
 * Opens a password-protected key and writes it back into the link's scheme. The key text is
 * decoded to bytes once; "xor-b58" then works on their hex text and "xor-argon" on the bytes
 * themselves, and both results end up as Base64 text.
 */
#include "archive/client/password_protected_key.hpp"

#include "archive/error.hpp"
#include "pdf/crypt/key_protection.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::archive::client {

Result<FileURI> DecryptPasswordProtectedEncryptionKey(const Context& ctx, std::string_view password, FileURI file) {
  // A reference into `file`: clearing the scheme's field at the end empties it too, so it must not
  // be read after that.
  const std::string& algorithm = file.EncryptionScheme.PasswordEncryptionScheme;
  if (password.empty() && !algorithm.empty()) {
    return Fail(NewError(ctx, errors::codes::kNoEncryptionKeyPasswordProvided, "No encryption key password provided"));
  }
  auto protected_key = NV_TRY(decodeEncryptionKey(ctx, file.EncryptionScheme.Key));
  // Each wiper is declared after its buffer, so it is destroyed first and still finds the buffer
  // alive.
  crypto::WipeOnExit wipe_protected(protected_key);
  std::string protected_hex = encoding::HexEncode(protected_key);
  crypto::WipeOnExit wipe_hex(protected_hex);
  logs::Debug(ctx, "Decoded and hex-encoded encryption key", {{"algorithm", algorithm}});

  Result<encoding::Bytes> key;
  // An unprotected key keeps its spelling, yet it had to decode above, so an unreadable one fails
  // even here.
  if (algorithm.empty()) {
    return file;
  } else if (algorithm == pdf::crypt::kPasswordEncryptionXORBase58) {
    auto hex = NV_TRY(pdf::crypt::XORBase58(protected_hex, password));
    crypto::WipeOnExit wipe_result(hex);
    key = encoding::HexDecode(hex);
  } else if (algorithm == pdf::crypt::kPasswordEncryptionXORArgon) {
    key = pdf::crypt::DecryptXORArgon2(
        std::string_view(reinterpret_cast<const char*>(protected_key.data()), protected_key.size()), password);
  } else {
    return Fail(NewError(ctx, errors::codes::kUnknownError, "Unsupported password encryption scheme: " + algorithm));
  }
  if (!key) return Fail(key.error());
  crypto::WipeOnExit wipe_key(*key);
  file.EncryptionScheme.Key = encoding::Base64Encode(*key, encoding::kURLEncoding);
  file.EncryptionScheme.PasswordEncryptionScheme.clear();
  return file;
}

}  // namespace norvanta::archive::client
