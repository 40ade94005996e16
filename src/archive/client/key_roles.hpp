#pragma once
// Which key of a signature-request link wraps which document key.
//
// Each file link may carry a fragment of its own; a file link without one shares the request
// link's key, which must then be the document key. The request link's key is a key-encryption
// key when its fragment states that type, or when it states no type and some file link carries
// a different key (compared as lower-case hex of the decoded bytes). A file key that states no
// type is then a wrapped document key when it differs from the request key, and a document key
// when it equals it.
#include <string_view>

#include "archive/client/encryption_scheme.hpp"

namespace norvanta::archive::client {

// Sets the request's scheme and every file's scheme from the fragments (nothing for a request
// without files). A file without fragment under a request key other than a document key fails.
Status parseEncryptionSchemesFromFragments(const Context& ctx, SignatureRequestURI& request);

// The request key's type: the stated one, else "key_enc_key" when some file key differs,
// else "doc_enc_key".
EncryptionKeyType requestEncryptionKeyType(std::string_view request_fragment, const EncryptionSchemeV1& request,
                                           bool some_file_key_differs);

// A file key's type: the stated one, else "enc_doc_enc_key" under a key-encryption key when
// the keys differ, else "doc_enc_key".
EncryptionKeyType fileEncryptionKeyType(const Context& ctx, std::string_view file_fragment,
                                        const EncryptionSchemeV1& file, const EncryptionSchemeV1& request);

}  // namespace norvanta::archive::client
