#pragma once
// Random identifiers of archived documents and of their short links.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::archive {

// The 64 characters of identifiers; a random byte's lowest six bits pick one.
inline constexpr std::string_view kIdentifierAlphabet =
    "_-0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// `length` characters of kIdentifierAlphabet from the cryptographic random source.
Result<std::string> NewIdentifier(std::size_t length);

}  // namespace norvanta::archive
