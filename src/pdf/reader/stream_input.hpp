#pragma once
// Reading documents from the streams callers hand in.
#include <istream>
#include <string>

#include "platform/context/context.hpp"
#include "platform/errors/err.hpp"

namespace norvanta::pdf::reader {

// The stream's bytes from its start (or from where it stands, when it cannot seek) to its end.
Result<std::string> ReadWholeStream(const Context& ctx, std::istream& in);

}  // namespace norvanta::pdf::reader
