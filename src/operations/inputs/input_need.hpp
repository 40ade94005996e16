#pragma once
// What a command does with its document, which decides how an input that arrives through a pipe
// (standard input, a FIFO, `<(...)`, a device) is taken: read as it flows when one pass over it
// suffices, otherwise held whole so it can be read back and forth; and, where the command needs a
// PDF, refused as soon as its first bytes show it is none, before any more of it is taken.
#include <cstddef>
#include <string_view>

#include "platform/result/result.hpp"

namespace norvanta::operations {

enum class InputNeed {
  kOnePass,   // read once from its start to its end, any bytes (a hash): nothing is held
  kDocument,  // read back and forth, any bytes (an attachment, a prescription text): held whole
  kPdf,       // read back and forth as a PDF: held whole once its first bytes show a PDF header
  kPdfOrXml,  // as kPdf, an XML document passing too (a seal is made of either)
};

// How many of an input's first bytes CheckFirstBytes looks at (fewer when the input is shorter).
std::size_t FirstBytesChecked(InputNeed need);

// Whether the input whose first bytes are `first` (FirstBytesChecked of them, or all of a shorter
// input) can be what `need` asks for. Errors: pdf::syntax::NotPdf ("not a PDF document") for kPdf,
// "not a PDF or XML document" for kPdfOrXml.
Status CheckFirstBytes(InputNeed need, std::string_view first);

}  // namespace norvanta::operations
