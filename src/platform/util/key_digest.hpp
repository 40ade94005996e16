#pragma once
// Log-safe digests of key material: keys are logged only as KeyDigest values and
// links that carry a key in their fragment only as DigestedFragmentURL values.
#include <string>
#include <string_view>

#include "platform/util/url.hpp"

namespace norvanta::util {

// "" for the empty key; else "digest_" and the first 4 bytes of SHA-256 as 8 lower-case hex
// digits, over the key's bytes decoded as hex (either case, even length), else padded URL-safe
// Base64, else padded standard Base64, else the key's own bytes. So the hex and Base64 forms
// of one key give the same digest.
std::string KeyDigest(std::string_view key);

// "" for the empty text, "<unparsable url>" for a text that is no URL, else
// DigestedFragmentOfURL of the parsed URL.
std::string DigestedFragmentURL(std::string_view link);

// An input word as error texts show it: a link (a word holding "://") in its DigestedFragmentURL
// form, so that the key in its fragment never leaves in a message; any other word (a path,
// "-") as it is.
std::string DigestedLinkOrPath(std::string_view word);

// The URL's text with its fragment's key replaced by its digest: a fragment that is a clean
// parameter list with "key" gets key=<digest> (parameters re-sorted and re-escaped); any other
// fragment has its part before the first "&" replaced by the digest. No fragment: the URL's
// text unchanged.
std::string DigestedFragmentOfURL(const URL& url);

}  // namespace norvanta::util
