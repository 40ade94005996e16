#pragma once
// The address of the client on whose behalf an archive upload is made, carried in the request
// context under a key that only the archive's storage code knows.
#include <string>

#include "platform/context/context.hpp"

namespace norvanta::archive::storage {

Context WithForwardedClientIP(const Context& ctx, std::string address);
// The carried address; "" when there is none.
std::string ForwardedClientIP(const Context& ctx);

}  // namespace norvanta::archive::storage
