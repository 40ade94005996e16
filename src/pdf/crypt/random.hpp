#pragma once
// Random texts drawn from the cryptographic random source.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/errors/err.hpp"

namespace norvanta::pdf::crypt {

// Letters and digits: the alphabet of RandomString when none is given.
inline constexpr std::string_view DefaultRandomAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// `length` characters drawn uniformly from the concatenation of `alphabets` (the default
// alphabet when they are all empty). Alphabets hold single-byte characters, at most 255 of them.
// A failing random source is an error, never a short or empty text.
Result<std::string> RandomString(std::size_t length,
                                 std::initializer_list<std::string_view> alphabets = {});

}  // namespace norvanta::pdf::crypt
