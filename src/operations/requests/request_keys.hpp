#pragma once
// Key material in links: which bytes stand for a key in a link fragment or in the service's
// request body, writing them into a fragment, and reading a document key from a link.
//
// A signature request protects its documents with two levels of keys. Each document key
// encrypts its archived copy; the request key encrypts ("wraps") each document key, and only
// wrapped document keys travel in the links that the service stores. The sign link carries the
// request key itself, optionally protected by a password ("xor-b58": the key XOR a generated
// pad, "xor-argon": the key XOR an Argon2id key of the caller's password).
#include <string_view>

#include "archive/client/encryption_scheme.hpp"
#include "operations/records/encryption_keys.hpp"
#include "platform/context/context.hpp"
#include "platform/encoding/bytes.hpp"
#include "platform/result/result.hpp"
#include "platform/urls/url.hpp"

namespace norvanta::operations {

// The bytes that stand for the keys in a link or in the service's request body: the plain key
// (hex-decoded) without algorithm, the protected key (hex-decoded) for "xor-b58", the protected
// key's text itself for "xor-argon". Other algorithms and an empty result fail.
Result<encoding::Bytes> encryptionKeyBytesForPasswordAlgorithm(const Context& ctx, const EncryptionKeys& keys);

// Replaces the link's fragment with the query form of the key bytes (URL-safe Base64, padded),
// the keys' algorithm as "pass_enc" and the given key type.
Status writeEncryptionKeyToUriFragment(const Context& ctx, std::string_view key_type, urls::URL& url,
                                       const EncryptionKeys& keys);

// The key that a document link carries: {key in hex, no password, the same hex as protected
// form, the fragment's password scheme}. A link without a readable key fails (plain errors that
// name the link with its fragment digested).
Result<EncryptionKeys> makeEncryptionKeysFromURL(const Context& ctx, std::string_view url);

// The key of a document given to a request by its link, for wrapping: {key in hex, no
// password, the same hex as protected form, no algorithm}. A link without a readable key fails
// with "invalid_request_url" "Unable to read the document encryption key from the input URL",
// one whose key is protected by a password with "invalid_request_url" "Cannot use a password
// protected document URL here: ...". Nothing is sent anywhere.
Result<EncryptionKeys> documentKeysFromInputURL(const Context& ctx, std::string_view url);

// A document link with the plain document key it carries.
struct DocumentLinkKey {
  urls::URL URL;
  EncryptionKeys Keys;  // only EncryptionKey set: the document key in hex
};

// The document key of a link that is to be wrapped into an "enc_doc_enc_key" link: the link's
// parse failure unchanged; a key protected by a password fails with "invalid_request_url", a
// link without a readable key with "digital_archive_url_missing". Nothing is sent anywhere.
Result<DocumentLinkKey> documentKeyFromFileURL(const Context& ctx, std::string_view file_url);

}  // namespace norvanta::operations
