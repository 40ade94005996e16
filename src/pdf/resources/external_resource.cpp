/*
 * Turns a resource text into bytes, either by decoding Base64 held in the text itself or by
 * fetching an http(s) address. GetExternalResource tries the Base64 forms first, then a data link,
 * and only then asks AllowedOrigins whether the address may be fetched. Addresses are compared by
 * the normalized origin that AddressOrigin builds. The fetcher and the allowed origins are passed
 * in by the caller; a process-wide set of them is kept behind a mutex at the end.
 */
#include "pdf/resources/external_resource.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/encoding/base64.hpp"
#include "platform/logs/logger.hpp"

namespace norvanta::pdf::resources {

namespace {

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsStdBase64Char(char c) { return IsAlnum(c) || c == '+' || c == '/'; }
bool IsUrlBase64Char(char c) { return IsAlnum(c) || c == '_' || c == '-'; }

// The text without up to two trailing "=".
std::string_view StripPadding(std::string_view text) {
  // Base64 padding is at most two "=". A third one stays in the text and fails the character
  // tests, as in "QUI===", which becomes "QUI=".
  for (int i = 0; i < 2 && text.ends_with('='); ++i) text.remove_suffix(1);
  return text;
}

template <class Pred>
bool AllOf(std::string_view text, Pred pred) {
  // Empty text matches no alphabet, so GetExternalResource does not take it for Base64 and ends at
  // "forbidden".
  if (text.empty()) return false;
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

std::string ToText(const encoding::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Result<std::string> DecodeResource(std::string_view text, encoding::Base64Encoding encoding) {
  Result<encoding::Bytes> bytes = encoding::Base64Decode(text, encoding);
  if (!bytes) return Fail(bytes.error());
  return ToText(*bytes);
}

// The Base64 part of "data:<type>;base64,<data>", when the text has that form.
std::optional<std::string_view> DataLinkPayload(std::string_view text) {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kMarker = ";base64,";
  if (!text.starts_with(kScheme)) return std::nullopt;
  // The first semicolon must start the marker, so a type with parameters
  // ("data:text/plain;charset=x;base64,...") is not accepted, nor is an empty type.
  const size_t semicolon = text.find(';', kScheme.size());
  if (semicolon == std::string_view::npos || semicolon == kScheme.size()) return std::nullopt;
  if (text.substr(semicolon, kMarker.size()) != kMarker) return std::nullopt;
  std::string_view data = text.substr(semicolon + kMarker.size());
  if (!AllOf(StripPadding(data), IsStdBase64Char)) return std::nullopt;
  return data;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::optional<std::string> AddressOrigin(std::string_view address) {
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (char c : address.substr(0, sep)) scheme.push_back(Lower(c));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = address.substr(sep + 3);
  for (char c : rest) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // Only the authority is searched for "@"; one in the path or query is accepted.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host has colons of its own, so the port is looked for after the bracket:
  // "[::1]:8080" splits into "[::1]" and ":8080".
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    port = host.substr(close + 1);
    host = host.substr(0, close + 1);
    if (!port.empty() && !port.starts_with(':')) return std::nullopt;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
    host = host.substr(0, colon);
  }
  if (host.empty() || host == "[]") return std::nullopt;
  if (!port.empty()) {
    // `port` still has its colon here, so a bare "host:" leaves no digits and is refused.
    std::string_view digits = port.substr(1);
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  std::string origin = scheme + "://";
  for (char c : host) origin.push_back(Lower(c));
  origin.append(port);
  return origin;
}

AllowedOrigins AllowedOrigins::Parse(std::string_view list) {
  AllowedOrigins out;
  if (list.empty()) return out;
  for (size_t start = 0;;) {
    const size_t comma = list.find(',', start);
    // Entries are kept exactly as written, spaces and empty ones included. After the last comma
    // the length computed from npos is huge, and substr cuts it to the end of the list.
    out.origins.emplace_back(list.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

AllowedOrigins AllowedOrigins::FromEnvironment() {
  // getenv needs a null-terminated name, which a string_view does not promise; the temporary
  // string lives until the call returns.
  const char* value = std::getenv(std::string(kAllowedOriginVariable).c_str());
  return Parse(value ? std::string_view(value) : std::string_view());
}

bool AllowedOrigins::Lists(std::string_view address) const {
  std::optional<std::string> origin = AddressOrigin(address);
  if (!origin) return false;
  for (const std::string& allowed : origins) {
    // An exact comparison, so an entry matches only when written as AddressOrigin writes it: lower
    // case, without a trailing slash.
    if (allowed == *origin) return true;
  }
  return false;
}

// With no origins configured, every address that has an http(s) origin is allowed, whereas Lists
// is false for all of them.
bool AllowedOrigins::Allows(std::string_view address) const {
  if (!AddressOrigin(address)) return false;
  return origins.empty() || Lists(address);
}

Result<std::string> GetExternalResource(const Context& ctx, std::string_view text, const ExternalResources& resources) {
  // Line breaks are accepted so that wrapped Base64 is recognized. An address cannot match here,
  // since ":" is in neither alphabet.
  if (AllOf(StripPadding(text), [](char c) { return IsStdBase64Char(c) || c == '\r' || c == '\n'; })) {
    return DecodeResource(text, encoding::kStdEncoding);
  }
  // Reached only by text with "-" or "_", as plain letters and digits were taken above.
  if (AllOf(text, IsUrlBase64Char)) return DecodeResource(text, encoding::kRawURLEncoding);
  if (AllOf(StripPadding(text), IsUrlBase64Char)) return DecodeResource(text, encoding::kURLEncoding);
  if (std::optional<std::string_view> payload = DataLinkPayload(text)) {
    return DecodeResource(*payload, encoding::kStdEncoding);
  }
  if (resources.allowed.Allows(text)) {
    Result<std::string> body = resources.fetcher ? resources.fetcher->Fetch(ctx, text, resources.allowed)
                                                 : Result<std::string>(Fail("external resources are not available"));
    if (!body) {
      logs::Error(ctx, "failed to fetch external resource", {logs::Attr("resource", std::string(text))});
      return Fail(body.error());
    }
    return body;
  }
  return Fail("access to resource is forbidden");
}

namespace {

struct Installed {
  std::mutex mutex;
  ExternalResources resources;
};

Installed& TheInstalled() {
  static Installed installed;
  return installed;
}

}  // namespace

void InstallExternalResources(ExternalResources resources) {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  // Replaces the whole set under the lock, so a reader gets either the old set or the new one, not
  // a mix.
  installed.resources = std::move(resources);
}

ExternalResources InstalledExternalResources() {
  Installed& installed = TheInstalled();
  std::lock_guard lock(installed.mutex);
  // The copy is made before the lock is released, so a later install does not replace what the
  // caller holds.
  return installed.resources;
}

}  // namespace norvanta::pdf::resources
