#pragma once
// The key that a link carries in its URL fragment, and the links that carry keys.
//
// Fragment texts (the fragment after the URL parser's percent-decoding):
//   query form, the only one written: "key=<k>[&pass_enc=<p>]&type=<t>&v=1", names and values
//     form-encoded;
//   earlier forms, still read: "<key>", "<key>&<protection>", "<key>#xor-b58".
// A key text is hex (either case), or URL-safe or standard Base64 padded with "=".
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/encoding/bytes.hpp"
#include "platform/result/result.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::archive::client {

// The role of a link's key.
using EncryptionKeyType = std::string;
// The document key itself.
inline constexpr std::string_view kDocEncKey = "doc_enc_key";
// A document key encrypted with the signature request's key.
inline constexpr std::string_view kEncDocEncKey = "enc_doc_enc_key";
// The signature request's key, which wraps the document keys of its files.
inline constexpr std::string_view kKeyEncKey = "key_enc_key";

struct EncryptionSchemeV1 {
  std::string Key;                       // as written in the link; empty when it has none
  std::string PasswordEncryptionScheme;  // "", "xor-b58" or "xor-argon"
  EncryptionKeyType Type;                // may be empty after a query-form fragment without "type"

  // The decoded key as lower-case hex; "" (and an error record) when Key does not decode. A
  // protected or wrapped key is not opened.
  std::string KeyInHex(const Context& ctx) const;
  // The query form; "" for the empty scheme.
  std::string ToFragment() const;
  bool isZero() const { return Key.empty() && PasswordEncryptionScheme.empty() && Type.empty(); }

  bool operator==(const EncryptionSchemeV1&) const = default;
};

// One document link.
struct FileURI {
  urls::URL URL;  // fragment included
  EncryptionSchemeV1 EncryptionScheme;
  std::string ID;
  std::string Filename;
};

// A resolved signature-request link.
struct SignatureRequestURI {
  urls::URL URL;
  std::string SignatureRequestID;
  std::string SignerReservedID;
  std::string SignerToken;
  EncryptionSchemeV1 EncryptionScheme;  // the request link's key
  std::vector<FileURI> Files;           // in the order found
};

// Hex, else URL-safe Base64 padded, else standard Base64 padded; otherwise an Error
// "unknown_error" "Unable to decode encryption key". The empty text gives no bytes.
Result<encoding::Bytes> decodeEncryptionKey(const Context& ctx, std::string_view key);

// URL-safe Base64 padded, else standard Base64 padded (that decoder's error when both fail).
Result<encoding::Bytes> base64Decode(std::string_view text);

// Reads a fragment text. Earlier forms get `defaultType`; the query form keeps what it states.
Result<EncryptionSchemeV1> parseEncScheme(const Context& ctx, std::string_view fragment, std::string_view default_type);

// True when the fragment is in the query form and states a non-empty "type".
bool fragmentDeclaresEncryptionKeyType(std::string_view fragment);

}  // namespace norvanta::archive::client
