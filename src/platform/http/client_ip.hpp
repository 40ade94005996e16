#pragma once
// The caller's address: finding it in an incoming request (directly, or from the X-Real-Ip or
// X-Forwarded-For fields that trusted proxies set) and carrying it in the request context.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/http/header.hpp"

namespace norvanta::http {

// An IPv4 or IPv6 address; IPv4 addresses are held in their IPv4-mapped IPv6 form.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};
  bool Is4() const;
  // Canonical text: dotted decimal for IPv4 (mapped ones included), RFC 5952 for IPv6.
  std::string String() const;
  bool operator==(const IpAddress&) const = default;
};

std::optional<IpAddress> ParseIp(std::string_view text);

// An address range in CIDR notation ("10.0.0.0/8", "2001:db8::/32").
struct IpRange {
  IpAddress base;
  int bits = 0;  // prefix length over the 128-bit form
  bool Contains(const IpAddress& ip) const;
};

Result<IpRange> ParseCidr(std::string_view text);

// The address a request came from, given the connection's peer address ("host:port" or a bare
// address) and the request's header fields.
using ClientIPExtractor = std::function<std::string(std::string_view remote_addr, const Header& header)>;

// The extractors. Loopback, link-local and private addresses are always trusted, `trusted`
// adds to them.
std::string ExtractDirectIP(std::string_view remote_addr);
std::string ExtractRealIP(std::string_view remote_addr, const Header& header, const std::vector<IpRange>& trusted);
std::string ExtractForwardedIP(std::string_view remote_addr, const Header& header, const std::vector<IpRange>& trusted);

// Chooses the extractor for the real-IP header setting ("direct", "x-forwarded-for", else
// "x-real-ip") and the trusted proxy ranges; unparsable ranges and unknown settings are logged
// with log_ctx and skipped. The server installs the result together with StoreClientIP.
ClientIPExtractor ConfigureIPExtraction(const Context& log_ctx, std::string_view real_ip_header,
                                        const std::vector<std::string>& trusted_proxies);

// The work of the address-storing middleware: the request's context with the extracted
// address (its port removed) when one was found, else the context unchanged.
Context StoreClientIP(const Context& ctx, const ClientIPExtractor& extractor, std::string_view remote_addr,
                      const Header& header);

Context WithClientIP(const Context& ctx, std::string address);
// The stored address; empty when the context holds none.
std::string ClientIPFromContext(const Context& ctx);

// Splits "host:port" or "[v6]:port"; nullopt for a bare address.
std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hostport);

}  // namespace norvanta::http
