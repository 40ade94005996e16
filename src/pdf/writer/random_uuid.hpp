#pragma once
// Random (version 4) UUIDs.
#include <array>
#include <cstdint>
#include <string>

#include "platform/errors/err.hpp"

namespace norvanta::pdf::writer {

using UUID = std::array<std::uint8_t, 16>;

// 122 bits from the cryptographic random source, with the version (4) and variant (10) bits
// set. A failing random source is an error.
Result<UUID> NewRandomUUID();

}  // namespace norvanta::pdf::writer
