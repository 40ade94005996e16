/*
 * Turns keys, and links that carry one in their fragment, into text fit for logs and messages. A
 * word passes from the link test through URL parsing to the fragment rewrite, which calls the
 * digest. The functions share no state, and the caller's URL is left unchanged.
 */
#include "platform/util/key_digest.hpp"

#include <array>
#include <utility>

#include <openssl/sha.h>

#include "platform/encoding/base64.hpp"
#include "platform/encoding/hex.hpp"

namespace norvanta::util {

std::string KeyDigest(std::string_view key) {
  if (key.empty()) return {};
  // Hex goes first because its digits are also Base64 characters: "deadbeef" would decode as
  // either, to different bytes.
  auto decoded = encoding::HexDecode(key);
  if (!decoded) decoded = encoding::Base64Decode(key, encoding::kURLEncoding);
  if (!decoded) decoded = encoding::Base64Decode(key, encoding::kStdEncoding);
  const encoding::Bytes bytes = decoded ? std::move(*decoded) : encoding::Bytes(key.begin(), key.end());
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return "digest_" + encoding::HexEncode(std::span<const std::uint8_t>(digest.data(), 4));
}

std::string DigestedFragmentURL(std::string_view link) {
  if (link.empty()) return {};
  auto u = ParseURL(link);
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
    const auto& keys = values.map().at("key");
    std::string first = keys.empty() ? std::string() : keys.front();
    values.Set("key", KeyDigest(first));
    fragment = values.Encode();
  } else {
    // Without "&", substr(0, npos) takes the whole fragment; "abc&x=1" becomes the digest of "abc"
    // followed by "&x=1".
    std::string_view f = url.fragment;
    auto amp = f.find('&');
    fragment = KeyDigest(f.substr(0, amp));
    if (amp != std::string_view::npos) fragment += std::string(f.substr(amp));
  }
  URL out = url;
  out.fragment = fragment;
  // The copy's raw form may still spell the old key, so it is emptied before the text is built.
  out.raw_fragment.clear();
  return out.String();
}

}  // namespace norvanta::util
