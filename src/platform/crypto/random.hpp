#pragma once
// The operating system's cryptographic random source (OpenSSL RAND_bytes).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/errors/err.hpp"

namespace norvanta::crypto {

// Fills `out` with random bytes. A failure of the source is an error; the buffer's contents are
// then meaningless. Fill a caller's buffer this way when it holds key material to be wiped.
Status RandomBytes(std::span<std::uint8_t> out);

// `count` fresh random bytes; a failure of the source is an error, never a short result.
Result<std::vector<std::uint8_t>> RandomBytes(std::size_t count);

}  // namespace norvanta::crypto
