#pragma once
// JSON Web Signatures (RFC 7515) in compact serialization, verified with a public key whose
// type fits the algorithm the protected header names (RFC 7518): ES256/ES384/ES512 with an EC
// key on the matching curve, RS256/RS384/RS512 and PS256/PS384/PS512 with an RSA key, EdDSA
// with an Ed25519 key. "none", every HMAC algorithm and any other name are refused, and so is
// a "crit" header (no extension is understood).
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "platform/result/result.hpp"

namespace norvanta::operations::erx {

struct CompactJWS {
  std::string signing_input;     // "<protected>.<payload>" as received
  std::string header;            // the protected header's JSON text
  std::string alg;               // its "alg"
  bool has_crit = false;         // it carries "crit"
  std::vector<std::string> x5c;  // its "x5c" entries (standard Base64 of DER certificates)
  std::string payload;           // the decoded payload
  std::string signature;         // the decoded signature; empty: unsigned
};

// Three Base64url parts separated by "."; the protected header must be a JSON object with a
// text "alg" and, when present, an "x5c" list of texts.
Result<CompactJWS> ParseCompactJWS(std::string_view text);

// Verifies the signature with `key`. Fails with the reason when the algorithm is refused, does
// not fit the key, or the signature does not verify.
Status VerifyJWS(const CompactJWS& jws, EVP_PKEY* key);

}  // namespace norvanta::operations::erx
