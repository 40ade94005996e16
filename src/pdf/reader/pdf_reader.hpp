#pragma once
// Opening documents for the engine's other steps, and their document information.
#include <istream>
#include <memory>
#include <optional>
#include <string>

#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/syntax/document.hpp"
#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::reader {

// The document-information dictionary of a document. `Owner` keeps the opened document alive
// for as long as `Dict` is used; a new, empty dictionary has no owner.
struct DocumentInfo {
  QPDFObjectHandle Dict;
  std::optional<syntax::Document> Owner;
};

struct OpenedPdf {
  syntax::Document Document;
  DocumentInfo Info;
};

// Reads the whole stream (from its start) and opens it. Encrypted documents open only with the
// empty user password; others fail with "wrong password" (syntax::WrongPassword).
Result<syntax::Document> CreatePdfReader(const Context& ctx, std::istream& document);

// CreatePdfReader and the document information; a document without one gets a new, empty
// dictionary (not yet part of the document).
Result<OpenedPdf> ReadPdf(const Context& ctx, std::istream& document);
// ReadPdf over bytes already read, which the caller keeps a handle to (see
// syntax::Document::Open): once the document is gone, an update can be appended to them.
Result<OpenedPdf> ReadPdf(const Context& ctx, std::shared_ptr<const std::string> bytes);
// ReadPdf without a copy of the whole stream: qpdf reads `document` as it needs bytes, so the
// stream must stay valid, and be left alone, for as long as the document is used. A stream
// that cannot seek is read whole, as ReadPdf does. Made for reading and for full rewrites: the
// document has no bytes of its own for an incremental update.
Result<OpenedPdf> ReadPdfInPlace(const Context& ctx, std::istream& document);
Result<DocumentInfo> ExtractMetadata(const Context& ctx, std::istream& document);

}  // namespace norvanta::pdf::reader
