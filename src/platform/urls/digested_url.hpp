#pragma once
// Log-safe forms of links: a link that carries a key in its fragment is logged and quoted only as
// a DigestedFragmentURL value, its key replaced by its crypto::KeyDigest.
#include <string>
#include <string_view>

#include "platform/urls/url.hpp"

namespace norvanta::urls {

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

}  // namespace norvanta::urls
