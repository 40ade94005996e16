#pragma once
// qpdf's input read straight from a caller's seekable stream, a block at a time, so that a
// document is parsed and rewritten without a copy of the whole file in memory.
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

class InputSource;

namespace norvanta::pdf::syntax {

// An input source over bytes [0, size) of `in`, counted from the stream's start. The stream is
// read as qpdf asks for bytes and must outlive the source. A failed read or seek of the
// stream is thrown as an exception (qpdf's way of reporting a broken input). qpdf gives up some
// reads quietly (the data of a stream it writes is then cut short, with a warning): the first
// failed read is also kept in `failure`, when given, for its reader to ask.
std::shared_ptr<InputSource> NewStreamSource(std::istream& in, int64_t size, std::string name,
                                             std::shared_ptr<std::string> failure = nullptr);

}  // namespace norvanta::pdf::syntax
