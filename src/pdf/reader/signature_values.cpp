#include "pdf/reader/signature_values.hpp"

#include <set>
#include <string>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

namespace norvanta::pdf::reader {

namespace {

struct PendingField {
  QPDFObjectHandle field;
  std::string inherited_type;  // /FT of the nearest ancestor that has one
};

}  // namespace

void ForEachSignatureValue(QPDF& pdf, const std::function<bool(QPDFObjectHandle)>& visit) {
  QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
  if (!acroform.isDictionary()) return;
  QPDFObjectHandle fields = acroform.getKey("/Fields");
  if (!fields.isArray()) return;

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
    if (QPDFObjectHandle value = field.getKey("/V"); type == "/Sig" && value.isDictionary()) {
      if (!visit(value)) return;
    }
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) pending.push_back({kid, type});
    }
  }
}

}  // namespace norvanta::pdf::reader
