#pragma once
// Which network addresses external resources may be fetched from when their origin is not
// listed explicitly.
#include <string_view>

namespace norvanta::pdf::fetch {

// True for a numeric IPv4 or IPv6 address on the public internet; false for loopback,
// private, shared, link-local, multicast, documentation, unspecified and other special-purpose
// ranges (IPv4 addresses mapped or translated into IPv6 included), and for text that is not a
// numeric address.
bool IsPublicAddress(std::string_view ip);

}  // namespace norvanta::pdf::fetch
