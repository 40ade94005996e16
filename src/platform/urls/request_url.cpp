/*
 * Reads request URLs through libcurl's URL handles. Handle parses a text into an owned handle,
 * Part copies single components out of it, and ParseRequestUrl fills a RequestUrl from them.
 * SameOrigin compares two such results, while ResolveReference has libcurl apply a reference to a
 * base already in the handle.
 */
#include "platform/urls/request_url.hpp"
#include "platform/logs/text_format.hpp"
#include "platform/strings/ascii_case.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

namespace norvanta::urls {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// An absent component and a failed lookup both give an empty string. The text libcurl allocates is
// copied and released here with curl_free, so callers own nothing of libcurl's.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

Result<UrlHandle> Handle(std::string_view text) {
  UrlHandle u(curl_url());
  if (!u) return Fail("parse url: out of memory");
  // libcurl expects a zero-terminated string, which a string_view does not promise, hence the
  // copy.
  std::string s(text);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, s.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse {}: {}", logs::Quote(s), curl_url_strerror(rc)));
  return u;
}

}  // namespace

std::string RequestUrl::HostPort() const { return explicit_port ? fmt::format("{}:{}", host, port) : host; }

std::string RequestUrl::Origin() const { return fmt::format("{}://{}:{}", scheme, host, port); }

Result<RequestUrl> ParseRequestUrl(std::string_view text) {
  auto u = NV_TRY(Handle(text));
  RequestUrl url;
  url.scheme = strings::ToLowerAscii(Part(u.get(), CURLUPART_SCHEME));
  if (url.scheme != "http" && url.scheme != "https") {
    return Fail(fmt::format("parse {}: unsupported protocol scheme {}", logs::Quote(std::string(text)),
                            logs::Quote(url.scheme)));
  }
  url.host = strings::ToLowerAscii(Part(u.get(), CURLUPART_HOST));
  if (url.host.empty()) return Fail(fmt::format("parse {}: no host in URL", logs::Quote(std::string(text))));
  std::string explicit_port = Part(u.get(), CURLUPART_PORT);
  url.explicit_port = !explicit_port.empty();
  std::string port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  url.port = port.empty() ? 0 : std::stoi(port);
  url.path = Part(u.get(), CURLUPART_PATH);
  if (url.path.empty()) url.path.push_back('/');
  url.query = Part(u.get(), CURLUPART_QUERY);
  return url;
}

bool SameOrigin(std::string_view a, std::string_view b) {
  auto x = ParseRequestUrl(a);
  auto y = ParseRequestUrl(b);
  return x && y && x->Origin() == y->Origin();
}

Result<std::string> ResolveReference(std::string_view base, std::string_view reference) {
  auto u = NV_TRY(Handle(base));
  std::string ref(reference);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0);
  if (rc != CURLUE_OK) return Fail(fmt::format("parse {}: {}", logs::Quote(ref), curl_url_strerror(rc)));
  // The fragment never travels.
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return Part(u.get(), CURLUPART_URL);
}

}  // namespace norvanta::urls
