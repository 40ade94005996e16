/*
 * Decides from the text of a numeric address whether it counts as public. The text is parsed into
 * network-order bytes, then an IPv4 address is checked against a table of ranges and an IPv6
 * address against fixed prefixes. IPv6 forms that carry an IPv4 address in their last four bytes
 * go back to the IPv4 check. Whatever neither parser accepts, host names included, is not public.
 */
#include "pdf/fetch/peer_address.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <string>

namespace norvanta::pdf::fetch {

namespace {

// The bits of `base` below the prefix must be zero, since it is compared with an already masked
// address.
struct V4Range {
  std::uint32_t base;
  int bits;
};

constexpr std::uint32_t V4(int a, int b, int c, int d) {
  return (static_cast<std::uint32_t>(a) << 24) | (static_cast<std::uint32_t>(b) << 16) |
         (static_cast<std::uint32_t>(c) << 8) | static_cast<std::uint32_t>(d);
}

// RFC 6890 special-purpose ranges, plus multicast and the reserved block.
constexpr std::array<V4Range, 15> kSpecialV4 = {{
    {V4(0, 0, 0, 0), 8},
    {V4(10, 0, 0, 0), 8},
    {V4(100, 64, 0, 0), 10},
    {V4(127, 0, 0, 0), 8},
    {V4(169, 254, 0, 0), 16},
    {V4(172, 16, 0, 0), 12},
    {V4(192, 0, 0, 0), 24},
    {V4(192, 0, 2, 0), 24},
    {V4(192, 88, 99, 0), 24},
    {V4(192, 168, 0, 0), 16},
    {V4(198, 18, 0, 0), 15},
    {V4(198, 51, 100, 0), 24},
    {V4(203, 0, 113, 0), 24},
    {V4(224, 0, 0, 0), 4},
    {V4(240, 0, 0, 0), 4},
}};

bool IsPublicV4(std::uint32_t addr) {
  for (const V4Range& r : kSpecialV4) {
    const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
    if ((addr & mask) == r.base) return false;
  }
  return true;
}

std::uint32_t V4At(const unsigned char* p) { return V4(p[0], p[1], p[2], p[3]); }

bool IsPublicV6(const unsigned char (&a)[16]) {
  // Checks bytes `from` up to but not including `to`.
  auto zero = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (a[i] != 0) return false;
    }
    return true;
  };
  // ::, ::1 and the deprecated IPv4-compatible form ::a.b.c.d
  if (zero(0, 12)) return false;
  // ::ffff:a.b.c.d (mapped): judged as the IPv4 address
  if (zero(0, 10) && a[10] == 0xff && a[11] == 0xff) return IsPublicV4(V4At(a + 12));
  // 64:ff9b::/96 (translated): judged as the IPv4 address
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zero(4, 12)) return IsPublicV4(V4At(a + 12));
  if ((a[0] & 0xfe) == 0xfc) return false;                                         // fc00::/7 unique local
  // Only the top two bits of the second byte are fixed, so fe80 through febf match.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;                         // fe80::/10 link-local
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false;                         // fec0::/10 site-local
  if (a[0] == 0xff) return false;                                                  // multicast
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return false;  // documentation
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x00 && a[3] == 0x00) return false;  // Teredo
  if (a[0] == 0x20 && a[1] == 0x02) return false;                                  // 6to4 wraps any IPv4 address
  return true;
}

}  // namespace

bool IsPublicAddress(std::string_view ip) {
  std::string text(ip);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // inet_pton takes neither brackets nor a zone suffix: "[fe80::1%eth0]" is cut down to "fe80::1"
  // before parsing.
  if (const size_t zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  unsigned char v4[4];
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) return IsPublicV4(V4At(v4));
  unsigned char v6[16];
  if (inet_pton(AF_INET6, text.c_str(), v6) == 1) return IsPublicV6(v6);
  return false;
}

}  // namespace norvanta::pdf::fetch
