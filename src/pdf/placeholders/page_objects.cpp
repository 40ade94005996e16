/*
 * Reads pages and annotations through qpdf, turns its exceptions into error results, and compares
 * handles by object identity.
 */
#include "pdf/placeholders/page_objects.hpp"

#include <exception>
#include <set>

namespace norvanta::pdf::placeholders {

Result<std::vector<QPDFObjectHandle>> AllPages(QPDF& reader) {
  try {
    return reader.getAllPages();
  } catch (const std::exception& e) {
    return Fail(std::string("read pages: ") + e.what());
  }
}

Result<std::vector<QPDFObjectHandle>> PageAnnotations(QPDFObjectHandle page) {
  try {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isNull()) return std::vector<QPDFObjectHandle>{};
    if (!annots.isArray()) return Fail("page annotations are not an array");
    std::vector<QPDFObjectHandle> out;
    std::set<QPDFObjGen> seen;
    for (QPDFObjectHandle annot : annots.aitems()) {
      // Only indirect objects have a number to recognise a repeat by; direct annotations are all
      // kept.
      if (annot.isIndirect() && !seen.insert(annot.getObjGen()).second) continue;
      out.push_back(annot);
    }
    return out;
  } catch (const std::exception& e) {
    return Fail(std::string("read annotations: ") + e.what());
  }
}

bool SameObject(QPDFObjectHandle a, QPDFObjectHandle b) {
  // An indirect and a direct handle never match. The owning document is not compared, so both
  // handles must come from the same one.
  if (a.isIndirect() || b.isIndirect()) return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
  return a.isSameObjectAs(b);
}

}  // namespace norvanta::pdf::placeholders
