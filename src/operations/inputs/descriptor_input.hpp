#pragma once
// Documents that arrive through a descriptor: standard input and paths that cannot seek (a pipe,
// a FIFO, a terminal, a device). A regular file given from its start is read where it lies. Any
// other input is read as it flows when the command needs one pass over it, and otherwise held
// whole (held_input.hpp) and then read as a file is, since readers of documents go back and
// forth in them; where the command needs a PDF, its first bytes are looked at before anything
// more is taken.
#include <istream>
#include <memory>

#include "operations/inputs/held_input.hpp"
#include "operations/inputs/input_need.hpp"
#include "platform/result/result.hpp"

namespace norvanta::operations {

// A stream that reads `fd` and owns it (closes it with the stream).
std::shared_ptr<std::istream> OwningStream(int fd);

// A stream over everything `fd` gives from where it stands to its end, seekable unless `need` is
// InputNeed::kOnePass and `fd` is no regular file. `fd` stays the caller's to close.
Result<std::shared_ptr<std::istream>> OpenDescriptor(int fd, InputNeed need,
                                                     const HoldingPlaces& places = HoldingPlacesNow());

}  // namespace norvanta::operations
