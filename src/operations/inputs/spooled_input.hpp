#pragma once
// Documents that arrive through a descriptor: standard input and paths that cannot seek (a pipe,
// a FIFO, a terminal). Readers of documents go back and forth in them, so such an input is taken
// whole once into an anonymous in-memory file and then read as a file is; a regular file given
// as standard input is read in place.
#include <istream>
#include <memory>

#include "platform/errors/err.hpp"

namespace norvanta::operations {

// A seekable stream over everything `fd` gives from where it stands to its end. `fd` stays the
// caller's to close.
Result<std::shared_ptr<std::istream>> SpoolDescriptor(int fd);

}  // namespace norvanta::operations
