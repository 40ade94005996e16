/*
 * Works out which address a request came from and keeps it as text in the request's context.
 * ConfigureIPExtraction parses the trusted ranges once and returns a closure over one of three
 * extractors; StoreClientIP runs it on a request and puts the result in a new context, where
 * ClientIPFromContext finds it. Proxy fields count only when the connection's peer parses and is
 * trusted, otherwise the peer's own address is the answer. Addresses are compared as 16 bytes, so
 * one prefix test serves IPv4 and IPv6.
 */
#include "platform/http/client_ip.hpp"

#include <arpa/inet.h>

#include <charconv>

#include <fmt/format.h>

#include "platform/logs/logger.hpp"

namespace norvanta::http {

namespace {

// The key under which a request context holds the caller's address.
struct ClientIpContextKey {};
constexpr ClientIpContextKey kClientIPKeyTag{};
const ContextKey kClientIPKey{&kClientIPKeyTag, "client_ip"};

std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t a = s.find_first_not_of(kSpace);
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(kSpace) - a + 1);
}

std::string_view StripBrackets(std::string_view s) {
  if (s.starts_with('[')) s.remove_prefix(1);
  if (s.ends_with(']')) s.remove_suffix(1);
  return s;
}

const std::vector<IpRange>& AlwaysTrusted() {
  static const std::vector<IpRange> ranges = [] {
    std::vector<IpRange> out;
    for (const char* cidr : {"127.0.0.0/8", "::1/128",                                        // loopback
                             "169.254.0.0/16", "fe80::/10",                                   // link-local
                             "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "fc00::/7"}) {  // private
      // The result is used unchecked, so each range written in this list must parse.
      out.push_back(*ParseCidr(cidr));
    }
    return out;
  }();
  return ranges;
}

bool Trusted(const IpAddress& ip, const std::vector<IpRange>& extra) {
  for (const auto& r : AlwaysTrusted()) {
    if (r.Contains(ip)) return true;
  }
  for (const auto& r : extra) {
    if (r.Contains(ip)) return true;
  }
  return false;
}

}  // namespace

bool IpAddress::Is4() const {
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::string IpAddress::String() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (Is4()) {
    inet_ntop(AF_INET, bytes.data() + 12, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, bytes.data(), buf, sizeof buf);
  }
  return buf;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  // INET6_ADDRSTRLEN counts the terminating null, so a text of that size cannot be an address. The
  // copy below gives inet_pton the null-terminated string it needs.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string s(text);
  IpAddress ip;
  unsigned char v4[4];
  if (inet_pton(AF_INET, s.c_str(), v4) == 1) {
    ip.bytes[10] = ip.bytes[11] = 0xff;
    std::copy(v4, v4 + 4, ip.bytes.begin() + 12);
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

bool IpRange::Contains(const IpAddress& ip) const {
  // Without this test ::/0, which has no bits to compare, would take in IPv4 addresses as well.
  if (base.Is4() != ip.Is4()) return false;
  int left = bits;
  for (size_t i = 0; i < 16 && left > 0; ++i, left -= 8) {
    uint8_t mask = left >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - left));
    if ((ip.bytes[i] & mask) != (base.bytes[i] & mask)) return false;
  }
  return true;
}

Result<IpRange> ParseCidr(std::string_view text) {
  auto bad = [&] { return Fail(fmt::format("invalid CIDR address: {}", text)); };
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return bad();
  auto ip = ParseIp(text.substr(0, slash));
  std::string_view len = text.substr(slash + 1);
  int n = -1;
  auto [end, ec] = std::from_chars(len.data(), len.data() + len.size(), n);
  // from_chars stops at the first character that does not belong to the number, so it must have
  // reached the end: "8x" is refused, and so is "08" for its leading zero. A minus sign does
  // parse, and is caught by the range check below.
  if (!ip || len.empty() || ec != std::errc() || end != len.data() + len.size() || (len.size() > 1 && len[0] == '0')) {
    return bad();
  }
  // An IPv4 range is written with an IPv4 address and at most 32 bits.
  bool v4 = text.substr(0, slash).find(':') == std::string_view::npos;
  int max = v4 ? 32 : 128;
  if (n < 0 || n > max) return bad();
  IpRange r;
  r.base = *ip;
  r.bits = v4 ? n + 96 : n;
  return r;
}

std::optional<std::pair<std::string, std::string>> SplitHostPort(std::string_view hp) {
  if (hp.starts_with('[')) {
    size_t close = hp.find(']');
    if (close == std::string_view::npos || close + 1 >= hp.size() || hp[close + 1] != ':') return std::nullopt;
    return std::pair{std::string(hp.substr(1, close - 1)), std::string(hp.substr(close + 2))};
  }
  size_t colon = hp.rfind(':');
  // Several colons without brackets mean a bare IPv6 address such as 2001:db8::1, whose last group
  // must not be taken for a port.
  if (colon == std::string_view::npos || hp.find(':') != colon) return std::nullopt;
  return std::pair{std::string(hp.substr(0, colon)), std::string(hp.substr(colon + 1))};
}

std::string ExtractDirectIP(std::string_view remote_addr) {
  if (auto hp = SplitHostPort(remote_addr)) return hp->first;
  return std::string(remote_addr);
}

std::string ExtractRealIP(std::string_view remote_addr, const Header& header, const std::vector<IpRange>& trusted) {
  std::string direct = ExtractDirectIP(remote_addr);
  std::string real = header.Get("X-Real-Ip");
  if (real.empty()) return direct;
  auto peer = ParseIp(direct);
  // A peer that is not trusted could write anything in the field, so its own address is used.
  if (!peer || !Trusted(*peer, trusted)) return direct;
  std::string_view candidate = real;
  if (candidate.starts_with('[') && candidate.ends_with(']') && candidate.size() >= 2) {
    candidate = candidate.substr(1, candidate.size() - 2);
  }
  // The field's text is returned as it was written, not in canonical form. A value with a port
  // does not parse and gives the peer's address.
  if (ParseIp(candidate)) return std::string(candidate);
  return direct;
}

std::string ExtractForwardedIP(std::string_view remote_addr, const Header& header,
                               const std::vector<IpRange>& trusted) {
  std::string direct = ExtractDirectIP(remote_addr);
  std::vector<std::string> values = header.Values("X-Forwarded-For");
  if (values.empty()) return direct;
  std::string joined;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) joined.push_back(',');
    joined += values[i];
  }
  std::vector<std::string> entries;
  for (size_t start = 0;;) {
    size_t comma = joined.find(',', start);
    entries.push_back(joined.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  entries.push_back(direct);
  // From the nearest hop outwards: the first address not run by a trusted proxy is the caller.
  for (size_t i = entries.size(); i-- > 0;) {
    entries[i] = std::string(StripBrackets(TrimSpace(entries[i])));
    auto ip = ParseIp(entries[i]);
    // An entry that is no address, also an empty one after a trailing comma, breaks the chain of
    // trusted hops, so nothing further left is used.
    if (!ip) return direct;
    if (!Trusted(*ip, trusted)) return ip->String();
  }
  // Reached only when each entry is trusted: the farthest hop is then the answer.
  return entries.front();
}

Context WithClientIP(const Context& ctx, std::string address) {
  return ctx.WithValue(kClientIPKey, std::move(address));
}

std::string ClientIPFromContext(const Context& ctx) {
  const std::string* v = ctx.ValueAs<std::string>(kClientIPKey);
  return v ? *v : std::string();
}

Context StoreClientIP(const Context& ctx, const ClientIPExtractor& extractor, std::string_view remote_addr,
                      const Header& header) {
  std::string ip = extractor ? extractor(remote_addr, header) : ExtractDirectIP(remote_addr);
  if (ip.empty()) return ctx;
  if (auto hp = SplitHostPort(ip)) ip = hp->first;
  return WithClientIP(ctx, std::move(ip));
}

ClientIPExtractor ConfigureIPExtraction(const Context& log_ctx, std::string_view real_ip_header,
                                        const std::vector<std::string>& trusted_proxies) {
  std::vector<IpRange> trusted;
  for (const auto& entry : trusted_proxies) {
    auto range = ParseCidr(entry);
    if (!range) {
      logs::Error(log_ctx, "Invalid trusted proxy CIDR, skipping", {{"cidr", entry}, {"error", range.error()}});
      continue;
    }
    trusted.push_back(*range);
  }
  // Without configured ranges only loopback, link-local and private peers are trusted, which
  // the extractors always do.
  if (real_ip_header == "direct") {
    return [](std::string_view remote_addr, const Header&) { return ExtractDirectIP(remote_addr); };
  }
  if (real_ip_header == "x-forwarded-for") {
    // The closure holds its own copy of the ranges, as the local vector ends with this call.
    return [trusted](std::string_view remote_addr, const Header& header) {
      return ExtractForwardedIP(remote_addr, header, trusted);
    };
  }
  if (!real_ip_header.empty() && real_ip_header != "x-real-ip") {
    logs::Warn(log_ctx, "Unknown ZV_REAL_IP_HEADER value, defaulting to x-real-ip",
               {{"configured_value", std::string(real_ip_header)}});
  }
  return [trusted](std::string_view remote_addr, const Header& header) {
    return ExtractRealIP(remote_addr, header, trusted);
  };
}

}  // namespace norvanta::http
