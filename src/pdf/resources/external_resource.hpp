#pragma once
// Resources named in themes and signature options (logos, badges, signature images): Base64
// text, a Base64 data link, or an http(s) address of an allowed origin.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::resources {

// The environment variable that limits the origins resources may be fetched from.
inline constexpr std::string_view kAllowedOriginVariable = "ALLOWED_EXTERNAL_RESOURCE_ORIGIN";

// The origins external resources may come from. Empty: every origin, but then only public
// addresses (loopback, private, link-local and other special-purpose addresses are refused);
// otherwise exactly the listed origins, whatever their addresses.
struct AllowedOrigins {
  std::vector<std::string> origins;

  // "a,b,c" split at each comma without trimming (a part written with a leading space never
  // matches); an empty text lists nothing.
  static AllowedOrigins Parse(std::string_view list);
  // The list in ALLOWED_EXTERNAL_RESOURCE_ORIGIN, read when called.
  static AllowedOrigins FromEnvironment();

  // Whether the address parses as an absolute http(s) address whose origin is admitted.
  bool Allows(std::string_view address) const;
  // Whether the origin of the address is listed (so any of its addresses may be reached).
  bool Lists(std::string_view address) const;
};

// scheme "://" host, with ":" port when the address names one; scheme and host in lower case.
// Nothing for a text that is not an absolute http(s) address with a plain host (no user
// part, no white space or control characters).
std::optional<std::string> AddressOrigin(std::string_view address);

// Fetches http(s) resources for the engine. Implemented above the engine, where the network
// layer is: it checks the origin of the address and of every redirect against the allow-list,
// refuses non-public peers unless their origin is listed, fails on an answer outside 2xx and
// bounds the bytes and the time of the exchange.
class ResourceFetcher {
 public:
  virtual ~ResourceFetcher() = default;
  virtual Result<std::string> Fetch(const Context& ctx, std::string_view address,
                                    const AllowedOrigins& allowed) const = 0;
};

struct ExternalResources {
  AllowedOrigins allowed;
  // Null: addresses fail ("external resources are not available"); Base64 texts still decode.
  std::shared_ptr<const ResourceFetcher> fetcher;
};

// The program's way to external resources, installed once at start-up (before any document is
// drawn) by whoever has the network layer; drawings that are given none use it. Until one is
// installed: no fetcher.
void InstallExternalResources(ExternalResources resources);
ExternalResources InstalledExternalResources();

// The bytes a resource text names, by the first rule that fits:
//   1. standard Base64 with padding (line breaks ignored): [A-Za-z0-9+/\r\n]+ then up to two "=";
//   2. URL-safe Base64 without padding: [A-Za-z0-9_-]+;
//   3. URL-safe Base64 with padding: [A-Za-z0-9_-]+ then up to two "=";
//   4. "data:<type>;base64,<standard Base64>" (the type is not checked);
//   5. an address of an allowed origin: fetched (a failure is logged and returned);
//   6. anything else fails with "access to resource is forbidden".
// A word of letters and digits is thus always Base64, never an address.
Result<std::string> GetExternalResource(const Context& ctx, std::string_view text, const ExternalResources& resources);

}  // namespace norvanta::pdf::resources
