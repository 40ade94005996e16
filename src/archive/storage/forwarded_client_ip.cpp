#include "archive/storage/forwarded_client_ip.hpp"

namespace norvanta::archive::storage {

namespace {

constexpr char kForwardedClientIPKind = 0;
constexpr ContextKey forwardedClientIPKey{&kForwardedClientIPKind, "forwarded_client_ip"};

}  // namespace

Context WithForwardedClientIP(const Context& ctx, std::string address) {
  return ctx.WithValue(forwardedClientIPKey, std::move(address));
}

std::string ForwardedClientIP(const Context& ctx) {
  const auto* address = ctx.ValueAs<std::string>(forwardedClientIPKey);
  return address ? *address : std::string();
}

}  // namespace norvanta::archive::storage
