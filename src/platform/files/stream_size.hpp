#pragma once
// The size a stream reports, as a hint for reserving memory before reading it. A hint is only
// trusted within what the machine could hold: a directory opened as a file reports 2^63 - 1 and a
// device anything, and reserving that would fail before a byte is read. What is read decides.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>

namespace norvanta::files {

// The machine's memory in bytes (4 GiB when the system does not tell).
std::uint64_t PhysicalMemory();

// The bytes from the stream's current position to its end, when it can tell them and they are
// no more than the machine's memory; the position is left where it was.
std::optional<std::size_t> RemainingSizeHint(std::istream& in);

}  // namespace norvanta::files
