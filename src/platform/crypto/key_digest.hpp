#pragma once
// Log-safe digests of key material: keys are logged only as KeyDigest values (links that carry a
// key in their fragment as urls::DigestedFragmentURL values).
#include <string>
#include <string_view>

namespace norvanta::crypto {

// "" for the empty key; else "digest_" and the first 4 bytes of SHA-256 as 8 lower-case hex
// digits, over the key's bytes decoded as hex (either case, even length), else padded URL-safe
// Base64, else padded standard Base64, else the key's own bytes. So the hex and Base64 forms
// of one key give the same digest.
std::string KeyDigest(std::string_view key);

}  // namespace norvanta::crypto
