#pragma once
// Flattening form fields: drawing their widgets into the page content and taking them out of
// the form.
//
// For every field the filter accepts, each widget gets its appearance from the generator. A
// widget that sits in a page's /Annots is drawn into that page (unless it is hidden: /F with
// Hidden or NoView), at its /Rect as the PDF rules map an appearance's box onto it, and leaves
// the page's annotations. The page's original content is wrapped in q/Q, so the drawings start
// from the default graphics state. The accepted fields then leave the form; a parent field
// leaves only once none of its kids remain. Other annotations and other fields stay untouched.
//
// Only pages, the form dictionary (or the catalog that holds it), parents of removed fields and
// existing appearance streams that lacked their form XObject type are changed; everything drawn
// is new objects. The result lists them, so an incremental update can record exactly those.
#include <functional>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf/form/appearance.hpp"
#include "pdf/form/field.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::form {

// Whether a field is flattened; asked once for every field, parents before their kids.
using FieldFilter = std::function<bool(const Field&)>;

struct FlattenResult {
  int Drawn = 0;                          // widgets drawn into pages
  int RemovedFields = 0;                  // fields taken out of the form (kids included)
  bool FormEmpty = false;                 // no field is left in /Fields
  std::vector<QPDFObjectHandle> Pages;    // pages that changed, in page order
  std::vector<QPDFObjectHandle> Changed;  // other existing objects that changed
};

// Every appearance is asked for before anything changes, so a generator error ends the
// flattening with the document untouched.
Result<FlattenResult> FlattenFields(QPDF& q, const Form& form, AppearanceGenerator& generator,
                                    const FieldFilter& filter);

}  // namespace norvanta::pdf::form
