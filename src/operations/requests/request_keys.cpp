/*
 * Moves keys between EncryptionKeys and link fragments, in both directions. On the way out, the
 * algorithm selects which bytes stand for the key, and these are written into the fragment as
 * Base64. On the way in, a link is parsed, its key is turned into hex, and the two document-key
 * readers refuse a key that is under a password. Raw and Base64 copies of a key made while writing
 * are wiped once the fragment holds it.
 */
#include "operations/requests/request_keys.hpp"

#include <fmt/format.h>

#include "archive/client/file_url.hpp"
#include "archive/client/signature_request_url.hpp"
#include "operations/requests/request_error.hpp"
#include "pdf/crypt/key_protection.hpp"
#include "platform/crypto/key_digest.hpp"
#include "platform/crypto/wipe.hpp"
#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"
#include "platform/logs/logger.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/urls/digested_url.hpp"

namespace norvanta::operations {

namespace {

using archive::client::EncryptionSchemeV1;

// The link as logs and error texts may show it: its fragment's key digested.
std::string LoggableLink(std::string_view link) { return urls::DigestedFragmentURL(link); }

// Shared by both document-key readers, so that a protected link gives the same code and text from
// either. It takes only the scheme's name, which keeps the key out of the message.
Err ProtectedDocumentURLError(const Context& ctx, std::string_view scheme) {
  return requests::RequestError(
      ctx, errors::codes::kInvalidRequestURL,
      fmt::format("Cannot use a password protected document URL here: its key is encrypted with {}", scheme));
}

}  // namespace

// The algorithm decides both the field and its decoding. Hex halves the length, so 64 characters
// become 32 bytes, while a 64-character text in the Argon branch stays 64 bytes.
Result<encoding::Bytes> encryptionKeyBytesForPasswordAlgorithm(const Context& ctx, const EncryptionKeys& keys) {
  const std::string& algorithm = keys.EncryptionAlgorithm;
  Result<encoding::Bytes> bytes;
  if (algorithm == pdf::crypt::kPasswordEncryptionNone) {
    logs::Debug(ctx, "Selecting the plain encryption key, hex decoded", {{"keys", keys}});
    bytes = encoding::HexDecode(keys.EncryptionKey, pdf::crypt::kKeyHex);
  } else if (algorithm == pdf::crypt::kPasswordEncryptionXORBase58) {
    logs::Debug(ctx, "Selecting the password-encrypted key, hex decoded", {{"keys", keys}});
    bytes = encoding::HexDecode(keys.EncryptedEncryptionKey, pdf::crypt::kKeyHex);
  } else if (algorithm == pdf::crypt::kPasswordEncryptionXORArgon) {
    logs::Debug(ctx, "Selecting the password-encrypted key as raw bytes", {{"keys", keys}});
    bytes = encoding::Bytes(keys.EncryptedEncryptionKey.begin(), keys.EncryptedEncryptionKey.end());
  } else {
    logs::Debug(ctx, "Unknown password encryption algorithm, no key selected", {{"keys", keys}});
    return Fail(fmt::format("unknown password encryption algorithm: {}", logs::Quote(algorithm)));
  }
  if (!bytes) return Fail(bytes.error());
  // An unset Argon field passes through its branch without a decoding error, so emptiness is
  // checked here for all branches; otherwise a link would be written with no key in it.
  if (bytes->empty()) {
    return Fail(fmt::format("no encryption key to write for password algorithm {}", logs::Quote(algorithm)));
  }
  return bytes;
}

Status writeEncryptionKeyToUriFragment(const Context& ctx, std::string_view key_type, urls::URL& url,
                                       const EncryptionKeys& keys) {
  auto bytes = NV_TRY(encryptionKeyBytesForPasswordAlgorithm(ctx, keys));
  crypto::WipeOnExit wipe_bytes(bytes);
  EncryptionSchemeV1 scheme{encoding::Base64Encode(bytes, encoding::kURLEncoding), keys.EncryptionAlgorithm,
                            std::string(key_type)};
  url.fragment = scheme.ToFragment();
  // The raw form belongs to the fragment just replaced; left in place, it would contradict the new
  // one.
  url.raw_fragment.clear();
  // Wiped only after ToFragment has used it. The URL itself still carries the key, so the log line
  // below shows its LoggedLink form.
  crypto::Wipe(scheme.Key);
  logs::Debug(ctx, "Key written to URL fragment",
              {{"keys", keys},
               {"key_bytes_length", bytes.size()},
               {"key_type", key_type},
               {"url", archive::client::LoggedLink(url)}});
  return {};
}

// Accepts protected keys too: the scheme is handed on in EncryptionAlgorithm, and the caller must
// check it before treating EncryptionKey as plain.
Result<EncryptionKeys> makeEncryptionKeysFromURL(const Context& ctx, std::string_view url) {
  auto file = archive::client::ParseFileURLToFileURI(ctx, url);
  if (!file) {
    return Fail(Err::Wrap(fmt::format("uri {} does not contain a valid encryption key", logs::Quote(LoggableLink(url))),
                          file.error()));
  }
  std::string key = file->EncryptionScheme.KeyInHex(ctx);
  // A link can parse and still hold no readable key, which KeyInHex reports as an empty string,
  // not as an error.
  if (key.empty()) {
    return Fail(fmt::format("uri {} does not contain a valid encryption key", logs::Quote(LoggableLink(url))));
  }
  logs::Debug(ctx, "Encryption key read from the input URL fragment",
              {{"url", LoggableLink(url)},
               {"url_key_type", file->EncryptionScheme.Type},
               {"url_password_algorithm", file->EncryptionScheme.PasswordEncryptionScheme},
               {"encryption_key", crypto::KeyDigest(key)}});
  EncryptionKeys keys;
  // Copied here and moved on the next line; the other order would read a string already moved
  // from. Under a password scheme both fields hold the protected bytes.
  keys.EncryptionKey = key;
  keys.EncryptedEncryptionKey = std::move(key);
  keys.EncryptionAlgorithm = file->EncryptionScheme.PasswordEncryptionScheme;
  return keys;
}

Result<EncryptionKeys> documentKeysFromInputURL(const Context& ctx, std::string_view url) {
  auto keys = makeEncryptionKeysFromURL(ctx, url);
  if (!keys) {
    return Fail(requests::RequestError(ctx, errors::codes::kInvalidRequestURL,
                                       "Unable to read the document encryption key from the input URL", keys.error()));
  }
  // A protected key read as it stands would be wrapped in place of the document key: the
  // signer's link could not open the document.
  if (!keys->EncryptionAlgorithm.empty()) {
    // Both fields hold the same hex, so both are wiped before the refusal.
    std::string scheme = keys->EncryptionAlgorithm;
    crypto::Wipe(keys->EncryptionKey);
    crypto::Wipe(keys->EncryptedEncryptionKey);
    return Fail(ProtectedDocumentURLError(ctx, scheme));
  }
  return keys;
}

Result<DocumentLinkKey> documentKeyFromFileURL(const Context& ctx, std::string_view file_url) {
  auto file = NV_TRY(archive::client::ParseFileURLToFileURI(ctx, file_url));
  const std::string& scheme = file.EncryptionScheme.PasswordEncryptionScheme;
  // Checked before the key is read, so a protected link is reported as protected even when its key
  // is unreadable.
  if (!scheme.empty()) return Fail(ProtectedDocumentURLError(ctx, scheme));
  DocumentLinkKey out;
  out.Keys.EncryptionKey = file.EncryptionScheme.KeyInHex(ctx);
  // An empty key would be wrapped into a link that opens nothing.
  if (out.Keys.EncryptionKey.empty()) {
    return Fail(requests::RequestError(
        ctx, errors::codes::kDigitalArchiveUrlMissing,
        fmt::format("The document URL {} carries no readable encryption key to wrap", LoggableLink(file_url))));
  }
  out.URL = std::move(file.URL);
  return out;
}

}  // namespace norvanta::operations
