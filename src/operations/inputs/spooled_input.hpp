#pragma once
// Documents that arrive through a descriptor: standard input and paths that cannot seek (a pipe,
// a FIFO, a terminal). Readers of documents go back and forth in them, so such an input is taken
// whole once into an anonymous in-memory file and then read as a file is; a regular file given
// as standard input is read in place.
#include <cstdint>
#include <istream>
#include <memory>

#include "platform/errors/err.hpp"
#include "platform/util/stream_size.hpp"

namespace norvanta::operations {

// A seekable stream over everything `fd` gives from where it stands to its end; an input of more
// than `most` bytes (by default the machine's memory, which it could never be read into) fails.
// `fd` stays the caller's to close.
Result<std::shared_ptr<std::istream>> SpoolDescriptor(int fd, std::uint64_t most = util::PhysicalMemory());

}  // namespace norvanta::operations
