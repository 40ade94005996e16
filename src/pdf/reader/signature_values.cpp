#include "pdf/reader/signature_values.hpp"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include <qpdf/QPDFObjGen.hh>

namespace norvanta::pdf::reader {

namespace {

// Each walk keeps a stack of its own, so that a tree of any depth is walked whole, and visits
// each object once, which ends loops and bounds it by the document's objects.
class Seen {
 public:
  // False when `obj` is an object already visited.
  bool First(QPDFObjectHandle obj) { return !obj.isIndirect() || seen_.insert(obj.getObjGen()).second; }

 private:
  std::set<QPDFObjGen> seen_;
};

// The annotations of every page of the page tree.
std::vector<QPDFObjectHandle> PageAnnotations(QPDF& pdf) {
  std::vector<QPDFObjectHandle> annotations;
  std::vector<QPDFObjectHandle> nodes{pdf.getRoot().getKey("/Pages")};
  Seen seen;
  while (!nodes.empty()) {
    QPDFObjectHandle node = nodes.back();
    nodes.pop_back();
    if (!node.isDictionary() || !seen.First(node)) continue;
    if (QPDFObjectHandle kids = node.getKey("/Kids"); kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) nodes.push_back(kid);
      continue;
    }
    if (QPDFObjectHandle annots = node.getKey("/Annots"); annots.isArray()) {
      for (QPDFObjectHandle annot : annots.aitems()) annotations.push_back(annot);
    }
  }
  return annotations;
}

// Whether a field type (/FT) marks a signature field.
bool IsSignatureType(QPDFObjectHandle ft) { return ft.isName() && ft.getName() == "/Sig"; }

// A field whose field type is inherited from the nearest node above it that has one. Of that
// type, only whether it is a signature field's tells what the field and the fields below it hold.
struct PendingField {
  QPDFObjectHandle field;
  bool inherits_signature = false;  // the nearest ancestor with an /FT has /Sig
};

// The fields above the pages' widgets (each one's /Parent chain), each with the type it inherits,
// walked once however many widgets share them.
class FieldChains {
 public:
  // Adds `widget` and the fields above it not yet added, from the top down.
  void Add(QPDFObjectHandle widget, std::vector<PendingField>& pending) {
    std::vector<QPDFObjectHandle> up;
    std::set<QPDFObjGen> on_the_way;  // a loop of parents ends the walk
    bool signature = false;           // whether the topmost node of `up` inherits /Sig
    for (QPDFObjectHandle node = widget; node.isDictionary(); node = node.getKey("/Parent")) {
      if (node.isIndirect()) {
        if (auto known = kids_inherit_.find(node.getObjGen()); known != kids_inherit_.end()) {
          signature = known->second;
          break;
        }
        if (!on_the_way.insert(node.getObjGen()).second) break;
      }
      up.push_back(node);
    }
    for (auto node = up.rbegin(); node != up.rend(); ++node) {
      pending.push_back({*node, signature});
      if (QPDFObjectHandle ft = node->getKey("/FT"); ft.isName()) signature = IsSignatureType(ft);
      if (node->isIndirect()) kids_inherit_[node->getObjGen()] = signature;
    }
  }

 private:
  std::map<QPDFObjGen, bool> kids_inherit_;  // whether a field's kids inherit /Sig
};

}  // namespace

void ForEachSignatureValue(QPDF& pdf, const std::function<bool(QPDFObjectHandle)>& visit) {
  std::vector<PendingField> pending;
  QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
  QPDFObjectHandle fields = acroform.isDictionary() ? acroform.getKey("/Fields") : QPDFObjectHandle::newNull();
  if (fields.isArray()) {
    for (QPDFObjectHandle field : fields.aitems()) pending.push_back({field, false});
  }
  // A widget on a page is a field itself, or the kid of one: the fields above it are looked at
  // too, each with the type it inherits.
  FieldChains chains;
  for (QPDFObjectHandle annotation : PageAnnotations(pdf)) chains.Add(annotation, pending);
  // A field is visited once inheriting /Sig and once not, at most: where the form's tree and a
  // widget's parents disagree, each reading counts. Other differences of the inherited type
  // change nothing, so a field shared below many parents of other types is visited no more.
  std::set<std::pair<QPDFObjGen, bool>> seen;
  while (!pending.empty()) {
    PendingField next = std::move(pending.back());
    pending.pop_back();
    QPDFObjectHandle field = next.field;
    if (!field.isDictionary()) continue;
    if (field.isIndirect() && !seen.emplace(field.getObjGen(), next.inherits_signature).second) continue;
    bool signature = next.inherits_signature;
    if (QPDFObjectHandle ft = field.getKey("/FT"); ft.isName()) signature = IsSignatureType(ft);
    if (QPDFObjectHandle value = field.getKey("/V"); signature && value.isDictionary()) {
      if (!visit(value)) return;
    }
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray()) {
      for (QPDFObjectHandle kid : kids.aitems()) pending.push_back({kid, signature});
    }
  }
}

}  // namespace norvanta::pdf::reader
