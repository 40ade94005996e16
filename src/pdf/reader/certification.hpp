#pragma once
// Which later changes a certified document allows.
//
// A certification signature's /Reference holds a DocMDP transform whose /P says which changes
// after it keep the certification valid: 1 none; 2 filling in forms and signing the signature
// fields already there; 3 the same and annotations (created, changed or removed). Without /P the
// permission is 2. The catalog's /Perms /DocMDP names the certification signature, but a
// signature of the form whose /Reference holds a DocMDP transform certifies the document whether
// the catalog names it or not; where they differ, the stricter permission holds. A document with
// neither is not certified and allows every change.
//
// The engine's own changes, as the permission judges them:
// - a new signature field whose widget sits on an existing page (signing, a seal): a new
//   annotation, so permission 3 only;
// - pages added, page content changed (marker texts removed, a QR field or a watermark drawn),
//   fields removed or flattened, or the whole file written anew: never.
// The system's metadata in the document information (and the XMP packet that repeats it),
// written in an incremental update, goes with the change it prepares and is judged with it.
#include <optional>
#include <string_view>

#include "pdf/syntax/document.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::reader {

enum class CertifiedChange {
  kSignatureField,  // a new signature field with its widget on an existing page
  kPages,           // pages added
  kPageContent,     // the content of a page changed
  kFormFields,      // form fields removed or flattened
  kRewrite,         // the whole document written anew
};

// The DocMDP permission (1, 2 or 3) of the document's certification, the strictest where
// several say one; none when it is not certified. A certification whose permission cannot be
// read (/Perms naming a signature without a DocMDP transform, a /P that is not 1, 2 or 3) is an
// error, and so is a document qpdf did not read whole (syntax::Document::ReadWhole): nothing may
// then be changed.
Result<std::optional<int>> CertificationPermission(const syntax::Document& document);

// Fails, saying why, when the document is certified and its certification does not allow the
// change; the document is then left as it is.
Status CheckCertificationAllows(const syntax::Document& document, CertifiedChange change);

}  // namespace norvanta::pdf::reader
