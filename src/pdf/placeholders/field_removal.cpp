/*
 * Removes signature field placeholders from both places that refer to them: first the form's
 * top-level field list, then the annotations of the pages that show them. Pages are not edited in
 * place: a copy without the widgets takes the old page's position, and the remaining annotations
 * are linked to it. Both steps match by object identity through SameObject, so the handles stored
 * in the placeholders must come from the same document.
 */
#include "pdf/placeholders/field_removal.hpp"

#include <exception>
#include <map>

#include <fmt/format.h>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "pdf/placeholders/page_objects.hpp"

namespace norvanta::pdf::placeholders {

namespace {

bool IsFieldPlaceholder(const model::SignaturePlaceholder& p) {
  return p.PlaceholderType == model::kPlaceholderTypeSignatureField;
}

// Whether a top-level field is the field of a placeholder: the field recorded with it, else
// the field that is its widget or lists it among its kids.
bool IsPlaceholderField(QPDFObjectHandle field, const model::SignaturePlaceholder& p) {
  QPDFObjectHandle own = p.Field;  // qpdf's accessors are not const
  QPDFObjectHandle widget = p.Widget;
  // A recorded field decides alone: when it is a different object, the widget is not tried.
  if (own.isInitialized() && !own.isNull()) return SameObject(field, own);
  if (!widget.isInitialized() || widget.isNull()) return false;
  if (SameObject(field, widget)) return true;
  QPDFObjectHandle kids = field.getKey("/Kids");
  if (!kids.isArray()) return false;
  for (QPDFObjectHandle kid : kids.aitems()) {
    if (SameObject(kid, widget)) return true;
  }
  return false;
}

Status RemoveFromForm(QPDF& reader, const std::vector<const model::SignaturePlaceholder*>& removed) {
  QPDFObjectHandle acroform = reader.getRoot().getKey("/AcroForm");
  if (!acroform.isDictionary()) return {};
  QPDFObjectHandle fields = acroform.getKey("/Fields");
  if (!fields.isArray() || fields.getArrayNItems() == 0) return {};
  QPDFObjectHandle kept = QPDFObjectHandle::newArray();
  for (QPDFObjectHandle field : fields.aitems()) {
    bool drop = false;
    for (const model::SignaturePlaceholder* p : removed) drop = drop || IsPlaceholderField(field, *p);
    if (!drop) kept.appendItem(field);
  }
  // An indirect array is replaced under its own object number, so every reference to it sees the
  // shorter list. A direct array has no number and is set again in the form dictionary.
  if (fields.isIndirect()) {
    reader.replaceObject(fields.getObjGen(), kept);
  } else {
    acroform.replaceKey("/Fields", kept);
  }
  return {};
}

}  // namespace

QPDFObjectHandle copyPageWithoutAnnotations(QPDFObjectHandle page) {
  QPDFObjectHandle copy = QPDFObjectHandle::newDictionary();
  for (const auto& [key, value] : page.ditems()) {
    if (key != "/Annots") copy.replaceKey(key, value);
  }
  QPDF* owner = page.getOwningQPDF();
  return owner == nullptr ? copy : owner->makeIndirectObject(copy);
}

Status removeSignatureFieldPlaceholdersIfNeeded(QPDF& reader, const PlaceholderMap& placeholders) {
  std::vector<const model::SignaturePlaceholder*> removed;
  for (const auto& [name, p] : placeholders) {
    // The pointers refer into the caller's map, which must stay unchanged until the call ends.
    if (IsFieldPlaceholder(p)) removed.push_back(&p);
  }
  if (removed.empty()) return {};
  try {
    NV_TRY(RemoveFromForm(reader, removed));

    // Grouping by page lets a page with several placeholder widgets be copied once, with all of
    // them left out together.
    std::map<int, std::vector<QPDFObjectHandle>> by_page;
    for (const model::SignaturePlaceholder* p : removed) {
      QPDFObjectHandle widget = p->Widget;
      if (widget.isInitialized() && !widget.isNull()) by_page[p->PageNumber].push_back(widget);
    }
    QPDFPageDocumentHelper pages(reader);
    for (const auto& [number, widgets] : by_page) {
      // The list is read again in each round because the round before changed the page tree. Page
      // numbers still hold, as one page was swapped for one copy.
      std::vector<QPDFObjectHandle> all = reader.getAllPages();
      if (number < 1 || number > static_cast<int>(all.size())) {
        return Fail(fmt::format("invalid page number {}", number));
      }
      QPDFObjectHandle page = all[static_cast<size_t>(number - 1)];
      auto annotations = PageAnnotations(page);
      if (!annotations) {
        return Fail(
            Err::Wrapped(fmt::format("failed to get annotations for page {}: {}", number, annotations.error().Text()),
                         annotations.error()));
      }
      QPDFObjectHandle kept = QPDFObjectHandle::newArray();
      for (const QPDFObjectHandle& annot : *annotations) {
        bool drop = false;
        for (const QPDFObjectHandle& w : widgets) drop = drop || SameObject(annot, w);
        if (!drop) kept.appendItem(annot);
      }
      QPDFObjectHandle copy = copyPageWithoutAnnotations(page);
      // When no annotation is left, the copy gets no /Annots entry at all.
      if (kept.getArrayNItems() > 0) copy.replaceKey("/Annots", kept);
      // The kept annotations now belong to the copy.
      for (QPDFObjectHandle annot : kept.aitems()) {
        // Only links to the old page are moved; an absent or different /P stays as it is.
        if (annot.isDictionary() && SameObject(annot.getKey("/P"), page)) annot.replaceKey("/P", copy);
      }
      // The old page marks the place for the copy, so it can be removed only afterwards. For page
      // 3, the copy is page 4 at first and becomes page 3 after the removal.
      pages.addPageAt(QPDFPageObjectHelper(copy), /*before=*/false, QPDFPageObjectHelper(page));
      pages.removePage(QPDFPageObjectHelper(page));
    }
    return {};
  } catch (const std::exception& e) {
    return Fail(std::string("remove placeholder fields: ") + e.what());
  }
}

}  // namespace norvanta::pdf::placeholders
