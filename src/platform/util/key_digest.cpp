#include "platform/util/key_digest.hpp"

#include <array>
#include <optional>
#include <vector>

#include <openssl/sha.h>

namespace norvanta::util {

namespace {

std::optional<std::string> DecodeHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int hi = val(s[i]);
    int lo = val(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Padded Base64 with the given alphabet; line breaks are ignored, as the platform's decoder
// does.
std::optional<std::string> DecodeBase64(std::string_view in, bool urlAlphabet) {
  std::string s;
  for (char c : in) {
    if (c != '\r' && c != '\n') s += c;
  }
  if (s.size() % 4 != 0) return std::nullopt;
  auto val = [&](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == (urlAlphabet ? '-' : '+')) return 62;
    if (c == (urlAlphabet ? '_' : '/')) return 63;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); i += 4) {
    bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s[i + k];
      if (c == '=') {
        if (!last || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = val(c);
      if (v[k] < 0) return std::nullopt;
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace

std::string KeyDigest(std::string_view key) {
  if (key.empty()) return {};
  std::string bytes;
  if (auto h = DecodeHex(key)) {
    bytes = *h;
  } else if (auto u = DecodeBase64(key, true)) {
    bytes = *u;
  } else if (auto b = DecodeBase64(key, false)) {
    bytes = *b;
  } else {
    bytes = std::string(key);
  }
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "digest_";
  for (int i = 0; i < 4; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string DigestedFragmentURL(std::string_view link) {
  if (link.empty()) return {};
  auto u = ParseURL(link);
  if (!u) return "<unparsable url>";
  return DigestedFragmentOfURL(*u);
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
    std::string_view f = url.fragment;
    auto amp = f.find('&');
    fragment = KeyDigest(f.substr(0, amp));
    if (amp != std::string_view::npos) fragment += std::string(f.substr(amp));
  }
  URL out = url;
  out.fragment = fragment;
  out.raw_fragment.clear();
  return out.String();
}

}  // namespace norvanta::util
