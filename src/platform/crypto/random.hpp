#pragma once
// The operating system's cryptographic random source (OpenSSL RAND_bytes), and the values drawn
// from it: bytes, hexadecimal ids, texts over an alphabet and version 4 UUIDs. A failure of the
// source is always an error, never a short, empty or predictable value.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result/result.hpp"

namespace norvanta::crypto {

// Fills `out` with random bytes. A failure of the source is an error; the buffer's contents are
// then meaningless. Fill a caller's buffer this way when it holds key material to be wiped.
Status RandomBytes(std::span<std::uint8_t> out);

// `count` fresh random bytes.
Result<std::vector<std::uint8_t>> RandomBytes(std::size_t count);

// `n` random bytes, each written as two lower-case hex digits, high nibble first.
Result<std::string> RandomHex(std::size_t n);

// Letters and digits: the alphabet of RandomString when none is given.
inline constexpr std::string_view kDefaultRandomAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `length` characters drawn uniformly from the concatenation of `alphabets` (the default
// alphabet when they are all empty). Alphabets hold single-byte characters, at most 255 of them.
Result<std::string> RandomString(std::size_t length, std::initializer_list<std::string_view> alphabets = {});

using UUID = std::array<std::uint8_t, 16>;

// A random (version 4) UUID: 122 random bits with the version (4) and variant (10) bits set.
Result<UUID> NewRandomUUID();

}  // namespace norvanta::crypto
