#pragma once
// The cryptographic random source and random texts drawn from it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "pdf/crypt/encoding.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::pdf::crypt {

// Letters and digits: the alphabet of RandomString when none is given.
inline constexpr std::string_view DefaultRandomAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Fills `out` from the operating system's cryptographic random source. A failure of the source
// is an error; the buffer's contents are then meaningless.
Status RandomBytes(std::span<std::uint8_t> out);
Result<Bytes> RandomBytes(std::size_t count);

// `length` characters drawn uniformly from the concatenation of `alphabets` (the default
// alphabet when they are all empty). Alphabets hold single-byte characters, at most 255 of them.
// A failing random source is an error, never a short or empty text.
Result<std::string> RandomString(std::size_t length,
                                 std::initializer_list<std::string_view> alphabets = {});

}  // namespace norvanta::pdf::crypt
