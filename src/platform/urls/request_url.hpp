#pragma once
// Request URLs as the transport reads them: absolute http(s) URLs parsed by libcurl's own URL
// parser, their origins (scheme, host, port with the scheme's default filled in) and the
// resolution of a Location header. Deciding where a credential may go with the same parser
// that picks the host to connect to leaves no room for two readings of one URL. The escaping
// of path segments, query values and forms is url.hpp's, beside it.
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::urls {

struct RequestUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals keep their brackets
  int port = 0;        // the scheme's default port when the URL names none
  bool explicit_port = false;
  std::string path;   // as written (escaped), "/" when empty
  std::string query;  // without "?"

  // "host" or "host:port" as the URL wrote it.
  std::string HostPort() const;
  // scheme://host:port, the port always written.
  std::string Origin() const;
};

// Parses an absolute http or https URL.
Result<RequestUrl> ParseRequestUrl(std::string_view text);

// True when both URLs parse and have the same scheme, host and port.
bool SameOrigin(std::string_view a, std::string_view b);

// The absolute URL that `reference` names relative to `base` (a Location header).
Result<std::string> ResolveReference(std::string_view base, std::string_view reference);

}  // namespace norvanta::urls
