#include "pdf/reader/pades_signatures.hpp"

#include <exception>
#include <set>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

#include "pdf/reader/pdf_reader.hpp"

namespace norvanta::pdf::reader {

namespace {

struct PendingField {
  QPDFObjectHandle field;
  std::string inherited_type;  // /FT of the nearest ancestor that has one
};

bool HasSignatureValue(QPDF& pdf) {
  QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
  if (!acroform.isDictionary()) return false;
  QPDFObjectHandle fields = acroform.getKey("/Fields");
  if (!fields.isArray()) return false;

  // Depth-first over a stack of its own, so that a tree of any depth is walked whole; each field
  // object is visited once, which ends loops and bounds the walk by the document's objects.
  std::vector<PendingField> pending;
  for (QPDFObjectHandle field : fields.aitems()) pending.push_back({field, ""});
  std::set<QPDFObjGen> seen;
  while (!pending.empty()) {
    PendingField next = std::move(pending.back());
    pending.pop_back();
    QPDFObjectHandle field = next.field;
    if (!field.isDictionary()) continue;
    if (field.isIndirect() && !seen.insert(field.getObjGen()).second) continue;
    std::string type = next.inherited_type;
    if (QPDFObjectHandle ft = field.getKey("/FT"); ft.isName()) type = ft.getName();
    if (type == "/Sig" && field.getKey("/V").isDictionary()) return true;
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) pending.push_back({kid, type});
    }
  }
  return false;
}

}  // namespace

Result<bool> HasPadesSignatures(const Context& ctx, std::istream& document) {
  // Only the form is looked at: the document is read where it is, not copied.
  auto opened = NV_TRY(ReadPdfInPlace(ctx, document));
  return HasPadesSignatures(opened.Document);
}

Result<bool> HasPadesSignatures(const syntax::Document& document) {
  try {
    return HasSignatureValue(document.Qpdf());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

}  // namespace norvanta::pdf::reader
