/*
 * Splits, resolves and escapes URLs on top of libcurl's URL parser, whose handles and strings are
 * released on every return path. ParseUrl brings scheme, host and port to a normal form, and
 * SameOrigin compares just those three. ResolveReference gives back text rather than a Url.
 * Escaping works byte by byte on raw text, and Values::Encode builds its pairs with QueryEscape.
 */
#include "platform/http/url.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace norvanta::http {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A part the URL lacks and a failed read both come back as an empty string, so callers test for
// emptiness.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// With flags of 0 libcurl refuses text without a scheme, such as "host/path". The copy supplies
// the terminating zero that a string_view may lack.
Result<UrlHandle> Handle(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u) return Fail("parse url: out of memory");
  std::string s(text);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse {:?}: {}", s, curl_url_strerror(rc)));
  return u;
}

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The unsigned byte keeps both table indexes within 0 to 15: 0x2F gives 2 and 15, hence "%2F".
void PutEscaped(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

}  // namespace

std::string Url::HostPort() const {
  return explicit_port ? fmt::format("{}:{}", host, port) : host;
}

std::string Url::Origin() const { return fmt::format("{}://{}:{}", scheme, host, port); }

Result<Url> ParseUrl(std::string_view text) {
  auto u = Handle(text);
  if (!u) return Fail(u.error());
  Url url;
  url.scheme = Lower(Part(u->get(), CURLUPART_SCHEME));
  if (url.scheme != "http" && url.scheme != "https") {
    return Fail(fmt::format("parse {:?}: unsupported protocol scheme {:?}", std::string(text), url.scheme));
  }
  url.host = Lower(Part(u->get(), CURLUPART_HOST));
  if (url.host.empty()) return Fail(fmt::format("parse {:?}: no host in URL", std::string(text)));
  std::string explicit_port = Part(u->get(), CURLUPART_PORT);
  url.explicit_port = !explicit_port.empty();
  std::string port = Part(u->get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port = port.empty() ? 0 : std::stoi(port);
  url.path = Part(u->get(), CURLUPART_PATH);
  if (url.path.empty()) url.path.push_back('/');
  url.query = Part(u->get(), CURLUPART_QUERY);
  return url;
}

bool SameOrigin(std::string_view a, std::string_view b) {
  auto x = ParseUrl(a);
  auto y = ParseUrl(b);
  return x && y && x->scheme == y->scheme && x->host == y->host && x->port == y->port;
}

Result<std::string> ResolveReference(std::string_view base, std::string_view reference) {
  auto u = Handle(base);
  if (!u) return Fail(u.error());
  std::string ref(reference);
  CURLUcode rc = curl_url_set(u->get(), CURLUPART_URL, ref.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse {:?}: {}", ref, curl_url_strerror(rc)));
  // The fragment never travels.
  curl_url_set(u->get(), CURLUPART_FRAGMENT, nullptr, 0);
  return Part(u->get(), CURLUPART_URL);
}

// Expects raw text: "%2F" passed in comes out as "%252F".
std::string PathEscape(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    bool keep = Unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

std::string QueryEscape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      // A real plus is percent-encoded below, so "a b+c" becomes "a+b%2Bc" and the two stay
      // distinct.
      out.push_back('+');
    } else {
      PutEscaped(out, c);
    }
  }
  return out;
}

void Values::Set(std::string_view key, std::string_view value) {
  values_[std::string(key)] = {std::string(value)};
}

void Values::Add(std::string_view key, std::string_view value) {
  values_[std::string(key)].emplace_back(value);
}

// The first value added is returned; a missing key looks the same as an empty value.
std::string Values::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() || it->second.empty() ? std::string() : it->second.front();
}

std::string Values::Encode() const {
  std::string out;
  for (const auto& [key, list] : values_) {
    for (const auto& value : list) {
      // Even an empty pair writes "=", so `out` is empty only before the first pair.
      if (!out.empty()) out.push_back('&');
      out += QueryEscape(key);
      out.push_back('=');
      out += QueryEscape(value);
    }
  }
  return out;
}

}  // namespace norvanta::http
