#include "platform/docapi/archive_origins.hpp"

#include <algorithm>

#include "platform/urls/request_url.hpp"

namespace norvanta::docapi {

namespace {

// The kind of the context key: its address is the key's identity.
constexpr char kAccountArchiveKind = 0;
const ContextKey kAccountArchiveKey{&kAccountArchiveKind, "account_archive_origins"};

}  // namespace

std::vector<std::string> OriginsOf(const std::vector<std::string>& bases) {
  std::vector<std::string> out;
  for (const std::string& base : bases) {
    if (base.empty()) continue;
    auto url = urls::ParseRequestUrl(base);
    if (!url) continue;
    std::string origin = url->Origin();
    if (std::find(out.begin(), out.end(), origin) == out.end()) out.push_back(std::move(origin));
  }
  return out;
}

std::vector<std::string> ArchiveOriginsOf(const config::Config& config) {
  return OriginsOf({config.DADefaulBaseURL, config.ShortenerURL, config.ForceDABaseURL, config.ForceShortenerURL});
}

Context WithAccountArchiveBases(const Context& ctx, const std::vector<std::string>& bases) {
  std::vector<std::string> origins = OriginsOf(bases);
  for (const std::string& known : AccountArchiveOrigins(ctx)) {
    if (std::find(origins.begin(), origins.end(), known) == origins.end()) origins.push_back(known);
  }
  return ctx.WithValue(kAccountArchiveKey, std::move(origins));
}

const std::vector<std::string>& AccountArchiveOrigins(const Context& ctx) {
  static const std::vector<std::string> none;
  const auto* origins = ctx.ValueAs<std::vector<std::string>>(kAccountArchiveKey);
  return origins != nullptr ? *origins : none;
}

}  // namespace norvanta::docapi
