#pragma once
// Amounts of memory as the program's messages give them.
#include <cstdint>
#include <string>

namespace norvanta::memory {

// Bytes as a reader takes them in: "512 bytes", "4 MiB", "1.5 GiB", "223 MiB" (one decimal below
// ten units, where it is not nought).
std::string SizeText(std::uint64_t bytes);

}  // namespace norvanta::memory
