#pragma once
// URL parsing, origin comparison and the escaping rules of request paths, queries and forms.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors/err.hpp"

namespace norvanta::http {

struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  int port = 0;        // the scheme's default port when the URL names none
  bool explicit_port = false;
  std::string path;    // as written (escaped), "/" when empty
  std::string query;   // without "?"

  // "host" or "host:port" as the URL wrote it.
  std::string HostPort() const;
  // scheme://host:port, the port always written.
  std::string Origin() const;
};

// Parses an absolute http or https URL.
Result<Url> ParseUrl(std::string_view text);

// True when both URLs parse and have the same scheme, host and port.
bool SameOrigin(std::string_view a, std::string_view b);

// The absolute URL that `reference` names relative to `base` (a Location header).
Result<std::string> ResolveReference(std::string_view base, std::string_view reference);

// Escapes text to stand as one path segment: everything but letters, digits, "-._~" and
// "$&+:=@" is percent-encoded ("/", "?", "#", ";", "," and "%" included).
std::string PathEscape(std::string_view segment);

// Escapes text to stand as a query or form value: everything but letters, digits and "-._~"
// is percent-encoded, and a blank becomes "+".
std::string QueryEscape(std::string_view value);

// Form or query values, encoded with their keys in byte order.
class Values {
 public:
  void Set(std::string_view key, std::string_view value);
  void Add(std::string_view key, std::string_view value);
  std::string Get(std::string_view key) const;
  // "k1=v1&k2=v2", keys sorted, keys and values escaped by QueryEscape.
  std::string Encode() const;
  const std::map<std::string, std::vector<std::string>, std::less<>>& Map() const { return values_; }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> values_;
};

}  // namespace norvanta::http
