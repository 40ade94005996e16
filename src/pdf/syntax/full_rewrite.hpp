#pragma once
// A full rewrite by qpdf's writer that ends with the request: the bytes it writes pass on to
// `sink` through a check of the context every few MiB, so a rewrite of a large document stops
// soon after its request is cancelled (its caller left, the server refused or stopped it)
// instead of holding the document to the end of the file.
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::syntax {

// Writes `writer` (set up but for its output) into `sink`. Fails with the context's error once
// it has ended, and with qpdf's message when the writer fails.
Status WriteWhole(const Context& ctx, QPDFWriter& writer, Pipeline& sink);

}  // namespace norvanta::pdf::syntax
