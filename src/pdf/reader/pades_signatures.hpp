#pragma once
// Whether a document already carries a PAdES signature.
#include <istream>

#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::reader {

// True when a field of the document's form (nested fields included) is a signature field whose
// value is a signature dictionary; false without a form. The stream is not rewound.
Result<bool> HasPadesSignatures(const Context& ctx, std::istream& document);
// The same for a document already opened.
Result<bool> HasPadesSignatures(const syntax::Document& document);

}  // namespace norvanta::pdf::reader
