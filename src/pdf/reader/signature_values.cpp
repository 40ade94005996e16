#include "pdf/reader/signature_values.hpp"

#include <map>
#include <set>
#include <string>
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

// A field whose field type is inherited from the nearest node above it that has one.
struct PendingField {
  QPDFObjectHandle field;
  std::string inherited_type;  // /FT of the nearest ancestor that has one
};

// The fields above the pages' widgets (each one's /Parent chain), each with the type it inherits,
// walked once however many widgets share them.
class FieldChains {
 public:
  // Adds `widget` and the fields above it not yet added, from the top down.
  void Add(QPDFObjectHandle widget, std::vector<PendingField>& pending) {
    std::vector<QPDFObjectHandle> up;
    std::set<QPDFObjGen> on_the_way;  // a loop of parents ends the walk
    std::string type;                 // what the topmost node of `up` inherits
    for (QPDFObjectHandle node = widget; node.isDictionary(); node = node.getKey("/Parent")) {
      if (node.isIndirect()) {
        if (auto known = kids_inherit_.find(node.getObjGen()); known != kids_inherit_.end()) {
          type = known->second;
          break;
        }
        if (!on_the_way.insert(node.getObjGen()).second) break;
      }
      up.push_back(node);
    }
    for (auto node = up.rbegin(); node != up.rend(); ++node) {
      pending.push_back({*node, type});
      if (QPDFObjectHandle ft = node->getKey("/FT"); ft.isName()) type = ft.getName();
      if (node->isIndirect()) kids_inherit_[node->getObjGen()] = type;
    }
  }

 private:
  std::map<QPDFObjGen, std::string> kids_inherit_;  // the type a field's kids inherit
};

}  // namespace

void ForEachSignatureValue(QPDF& pdf, const std::function<bool(QPDFObjectHandle)>& visit) {
  std::vector<PendingField> pending;
  QPDFObjectHandle acroform = pdf.getRoot().getKey("/AcroForm");
  QPDFObjectHandle fields = acroform.isDictionary() ? acroform.getKey("/Fields") : QPDFObjectHandle::newNull();
  if (fields.isArray()) {
    for (QPDFObjectHandle field : fields.aitems()) pending.push_back({field, ""});
  }
  // A widget on a page is a field itself, or the kid of one: the fields above it are looked at
  // too, each with the type it inherits.
  FieldChains chains;
  for (QPDFObjectHandle annotation : PageAnnotations(pdf)) chains.Add(annotation, pending);
  // A field is visited once for each type it inherits: where the form's tree and a widget's
  // parents disagree, each reading counts.
  std::set<std::pair<QPDFObjGen, std::string>> seen;
  while (!pending.empty()) {
    PendingField next = std::move(pending.back());
    pending.pop_back();
    QPDFObjectHandle field = next.field;
    if (!field.isDictionary()) continue;
    if (field.isIndirect() && !seen.emplace(field.getObjGen(), next.inherited_type).second) continue;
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
