#pragma once
// Random hexadecimal ids: n bytes from the cryptographic random source, each written as two
// lower-case hex digits, high nibble first. A failure of the random source is returned.
#include <cstddef>
#include <string>

#include "platform/errors/err.hpp"

namespace norvanta::tracing {

Result<std::string> RandomHex(std::size_t n);

}  // namespace norvanta::tracing
