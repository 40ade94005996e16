/*
 * Keeps the forwarded client address in the request context, linking the code that starts an
 * upload to the transport that sends it.
 */
#include "archive/storage/forwarded_client_ip.hpp"

namespace norvanta::archive::storage {

namespace {

// The key holds this variable's address, which no other live object shares; its value is not used.
constexpr char kForwardedClientIPKind = 0;
constexpr ContextKey kForwardedClientIPKey{&kForwardedClientIPKind, "forwarded_client_ip"};

}  // namespace

Context WithForwardedClientIP(const Context& ctx, std::string address) {
  return ctx.WithValue(kForwardedClientIPKey, std::move(address));
}

std::string ForwardedClientIP(const Context& ctx) {
  const auto* address = ctx.ValueAs<std::string>(kForwardedClientIPKey);
  return address ? *address : std::string();
}

}  // namespace norvanta::archive::storage
