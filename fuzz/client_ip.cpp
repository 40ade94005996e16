// Client addresses: address and range parsing, and the three extractors over a fuzzed peer
// address, header fields and trusted ranges. The input is "peer\nranges\nfield: value\n...",
// ranges separated by ",". A parsed address must parse again from its canonical text.
#include "platform/http/client_ip.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace norvanta;
  const auto fields = fuzz::Fields(fuzz::Text(data, size), 3);
  const std::string_view peer = fields[0];

  if (auto ip = http::ParseIp(peer)) {
    const std::string text = ip->String();
    auto again = http::ParseIp(text);
    fuzz::Require(again && *again == *ip, "an address parses from its canonical text", text);
  }
  (void)http::SplitHostPort(peer);

  std::vector<http::IpRange> trusted;
  std::string_view ranges = fields[1];
  while (!ranges.empty()) {
    const size_t comma = ranges.find(',');
    auto range = http::ParseCidr(ranges.substr(0, comma));
    if (range) {
      fuzz::Require(range->bits >= 0 && range->bits <= 128, "prefix length in range");
      trusted.push_back(*range);
    }
    ranges = comma == std::string_view::npos ? std::string_view() : ranges.substr(comma + 1);
  }

  http::Header header;
  std::string_view lines = fields[2];
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) header.Add(line.substr(0, colon), line.substr(colon + 1));
    lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
  }

  (void)http::ExtractDirectIP(peer);
  (void)http::ExtractRealIP(peer, header, trusted);
  (void)http::ExtractForwardedIP(peer, header, trusted);
  return 0;
}
