#include "pdf/reader/pades_signatures.hpp"

#include <exception>

#include "pdf/reader/pdf_reader.hpp"
#include "pdf/reader/signature_values.hpp"

namespace norvanta::pdf::reader {

Result<bool> HasPadesSignatures(const Context& ctx, std::istream& document) {
  // Only the form is looked at: the document is read where it is, not copied.
  auto opened = NV_TRY(ReadPdfInPlace(ctx, document));
  return HasPadesSignatures(opened.Document);
}

Result<bool> HasPadesSignatures(const syntax::Document& document) {
  // A signed field that qpdf dropped while reading is not taken for an empty form.
  NV_TRY(document.ReadWhole());
  try {
    bool found = false;
    ForEachSignatureValue(document.Qpdf(), [&](QPDFObjectHandle) {
      found = true;
      return false;
    });
    return found;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace norvanta::pdf::reader
