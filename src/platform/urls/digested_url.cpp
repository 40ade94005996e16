/*
 * Replaces the key in a link's fragment by its digest before the link is shown in text.
 * DigestedLinkOrPath picks out the links, DigestedFragmentURL parses them, and
 * DigestedFragmentOfURL rewrites a copy of the URL.
 */
#include "platform/urls/digested_url.hpp"

#include "platform/crypto/key_digest.hpp"

namespace norvanta::urls {

std::string DigestedFragmentURL(std::string_view link) {
  if (link.empty()) return {};
  auto u = ParseURL(link);
  // A fixed text stands in, since the unparsed link could still hold a key.
  if (!u) return "<unparsable url>";
  return DigestedFragmentOfURL(*u);
}

std::string DigestedLinkOrPath(std::string_view word) {
  if (word.find("://") == std::string_view::npos) return std::string(word);
  return DigestedFragmentURL(word);
}

std::string DigestedFragmentOfURL(const URL& url) {
  if (url.fragment.empty()) return url.String();
  std::string fragment;
  auto [values, err] = ParseQuery(url.fragment);
  if (!err && values.Has("key")) {
    // Repeated keys collapse into one: "key=a&key=b" becomes a single key with the digest of "a".
    const auto& keys = values.map().at("key");
    std::string first = keys.empty() ? std::string() : keys.front();
    values.Set("key", crypto::KeyDigest(first));
    fragment = values.Encode();
  } else {
    std::string_view f = url.fragment;
    auto amp = f.find('&');
    fragment = crypto::KeyDigest(f.substr(0, amp));
    // Without "&" the whole fragment was digested; "k&x=2" becomes the digest of "k" followed by
    // "&x=2".
    if (amp != std::string_view::npos) fragment += std::string(f.substr(amp));
  }
  URL out = url;
  out.fragment = fragment;
  out.raw_fragment.clear();
  return out.String();
}

}  // namespace norvanta::urls
